"""What measuring each form of attachment of the virus check's table costs
the server before its scan (processor time, peak memory, the largest
temporary file), side by side with clamscan scanning the same message (with
a one-signature database, so that loading it costs next to nothing). Each
figure is the median of three runs with their spread.

Then a source tarball (5,051 files): the processor time of taking the
message apart and measuring it, and of also unpacking it at every level as
with extractattach 1, beside bsdtar listing and unpacking it; with --before
BINDIR, another build's meter beside this one's in the same runs.

Usage: DORVEX_BIN_DIR=build-bench/bin /usr/bin/python3 bench/virus_forms.py [--before BINDIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import virusforms  # noqa: E402

BIN_DIR = os.environ.get("DORVEX_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
RUNS = 3
TIMES = os.path.join(tempfile.gettempdir(), "virus-forms-bench.%d" % os.getpid())


def run(argv):
    """Processor seconds, peak memory in MB and the output of one program,
    measured by GNU time (a child of this large process would inherit its
    peak memory)."""
    done = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", TIMES] + argv, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=False)
    with open(TIMES) as f:
        user, system, peak = f.read().split()[-3:]
    return float(user) + float(system), int(peak) / 1024.0, done.stdout.decode(errors="replace")


def spread(values):
    values = sorted(values)
    return "%.2f [%.2f-%.2f]" % (statistics.median(values), values[0], values[-1])


def tarball_rows(work, meters):
    """The source tarball: each program's processor seconds, median [min-max]."""
    data = virusforms.source_tarball()
    tarball = os.path.join(work, "project.tar.gz")
    with open(tarball, "wb") as f:
        f.write(data)
    eml = os.path.join(work, "tarball.eml")
    with open(eml, "wb") as f:
        f.write(virusforms.attach("source tarball", "project.tar.gz", data))
    rows = []
    for label, meter in meters:
        rows.append(("%s: measure" % label, lambda folder, m=meter: [m, folder, eml]))
    # An older meter may not unpack.
    rows.insert(1, ("this build: measure and unpack", lambda folder: [meters[0][1], folder, eml, "unpack"]))
    rows.append(("bsdtar -t (list)", lambda folder: ["bsdtar", "-tzf", tarball]))
    rows.append(("bsdtar -x (unpack)", lambda folder: ["bsdtar", "-xzf", tarball, "-C", folder]))
    times = {label: [] for label, _ in rows}
    verdicts = {}
    for _ in range(RUNS):
        for label, argv in rows:
            folder = tempfile.mkdtemp(dir=work)
            seconds, _, out = run(argv(folder))
            times[label].append(seconds)
            verdicts.setdefault(label, out.split("\t", 1)[0] if "\t" in out else "")
            subprocess.run(["rm", "-rf", folder], check=False)
    print("\nsource tarball (%d files, %.1f MB packed): processor seconds, median [min-max] of %d runs"
          % (5051, len(data) / 1048576.0, RUNS))
    for label, _ in rows:
        print("%-40s %-19s %s" % (label, spread(times[label]), verdicts[label]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before", metavar="BINDIR", help="another build's bin folder, run beside this one")
    args = parser.parse_args()
    meter = os.path.join(BIN_DIR, "unpackmeter")
    if not os.access(meter, os.X_OK):
        sys.exit("build the bench first (make bench): %s is missing" % meter)
    meters = [("this build", meter)]
    if args.before:
        before = os.path.join(args.before, "unpackmeter")
        if not os.access(before, os.X_OK):
            sys.exit("%s is missing" % before)
        meters.append(("before", before))
    shop = virusforms.Workshop()
    work = tempfile.mkdtemp(prefix="virus-forms-bench-")
    ndb = os.path.join(work, "eicar.ndb")
    with open(ndb, "w") as f:
        f.write("Test.EICAR.Body:0:*:%s\n" % virusforms.EICAR.hex())
    forms = []
    for infected in (False, True):
        for subject, data, name in virusforms.ordinary_forms(infected):
            forms.append((subject, virusforms.attach(subject, name, data)))
    forms += virusforms.padded_forms(shop) + virusforms.small_forms(shop)
    forms.append(("zeros beside virus", virusforms.zeros_beside_virus(shop)))
    shop.cleanup()

    print("virus check: taking each message apart and measuring its files before the scan, beside clamscan\n"
          "scanning the same message; processor seconds and peak MB, median [min-max] of %d runs; MB the\n"
          "server writes: the message's files (as before) and the largest temporary file for seeking" % RUNS)
    print("%-28s %-11s %-19s %-22s %-7s %-7s| %-19s %-22s %s" % (
        "form", "server", "cpu s", "peak MB", "files", "temp", "clamscan cpu s", "clamscan peak MB", "clamscan"))
    for subject, message in forms:
        eml = os.path.join(work, "message.eml")
        with open(eml, "wb") as f:
            f.write(message)
        ours, theirs, written = [], [], 0
        for _ in range(RUNS):
            folder = tempfile.mkdtemp(dir=work)
            ours.append(run([meter, folder, eml]))
            written = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
            subprocess.run(["rm", "-rf", folder], check=False)
            theirs.append(run(["clamscan", "--no-summary", "--alert-exceeds-max=yes", "-d", ndb, eml]))
        verdict, temporary, reason = (ours[0][2].rstrip("\n").split("\t") + ["", "", ""])[:3]
        clam = theirs[0][2].strip().rsplit(": ", 1)[-1]
        print("%-28s %-11s %-19s %-22s %-7.2f %-7.2f| %-19s %-22s %s" % (
            subject[:28], verdict, spread([r[0] for r in ours]), spread([r[1] for r in ours]),
            written / 1048576.0, int(temporary or 0) / 1048576.0, spread([r[0] for r in theirs]),
            spread([r[1] for r in theirs]), clam))
        if reason:
            print("%-28s   %s" % ("", reason))
    tarball_rows(work, meters)
    subprocess.run(["rm", "-rf", work, TIMES], check=False)


if __name__ == "__main__":
    main()
