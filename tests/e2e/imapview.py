"""What one IMAP session was told of its selected folder, checked against
every untagged response it receives (RFC 3501 5.2, 7.4.1): an EXPUNGE or
FETCH numbers only a message that was announced, EXISTS never shrinks the
view, a number keeps its UID until an EXPUNGE moves it. Shared by the
tests and the load bench."""
import re


class SessionView:
    """The UIDs one session was told of, by sequence number (None: announced
    by EXISTS, UID not seen yet); each violation is noted, not raised, so that
    a run counts them all."""

    def __init__(self, name, violations):
        self.name = name
        self.uids = []
        self.violations = violations
        self.checked = 0

    def violation(self, command, line, why):
        self.violations.append("%s, %s: %r: %s (view of %d)" % (self.name, command, line, why, len(self.uids)))

    def apply(self, command, lines):
        for line in lines:
            m = re.match(rb"\* (\d+) (EXISTS|EXPUNGE|RECENT|FETCH)(.*)", line, re.S)
            if not m:
                continue
            self.checked += 1
            n, what = int(m.group(1)), m.group(2)
            if what == b"EXISTS":
                if n < len(self.uids):
                    self.violation(command, line, "EXISTS shrank the view")
                    del self.uids[n:]
                self.uids.extend([None] * (n - len(self.uids)))
            elif what == b"RECENT":
                if n > len(self.uids):
                    self.violation(command, line, "more recent than announced")
            elif not 1 <= n <= len(self.uids):
                self.violation(command, line, "numbers a message never announced")
            elif what == b"EXPUNGE":
                del self.uids[n - 1]
            else:
                uid = re.search(rb"UID (\d+)", m.group(3))
                if uid:
                    self.learn(command, line, n, int(uid.group(1)))

    def learn(self, command, line, n, uid):
        known = self.uids[n - 1]
        if known is None:
            before = [u for u in self.uids[:n - 1] if u is not None]
            after = [u for u in self.uids[n:] if u is not None]
            if (before and before[-1] >= uid) or (after and after[0] <= uid):
                self.violation(command, line, "UID out of order with its neighbours")
            self.uids[n - 1] = uid
        elif known != uid:
            self.violation(command, line, "message %d was UID %d" % (n, known))


def fetched_flags(lines):
    """The FLAGS of each FETCH response by sequence number."""
    found = {}
    for line in lines:
        m = re.match(rb"\* (\d+) FETCH .*FLAGS \(([^)]*)\)", line)
        if m:
            found[int(m.group(1))] = m.group(2).decode().split()
    return found
