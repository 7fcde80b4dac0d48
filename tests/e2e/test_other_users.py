#!/usr/bin/python3
"""Another local user ("nobody") beside a server of root: nothing he makes in
the lock places keeps the server from starting, his locks on its files do not
delay its next start, and root's tools never signal a process he names."""
import ctypes
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ProgramFolder, free_port, wait_for  # noqa: E402

OLD_PLACE = "/run/lock/zanthquorvel"  # where earlier versions kept their locks
NEW_PLACE = "/run/zanthquorvel"
CLONE_NEWNS, MS_REC, MS_PRIVATE = 0x00020000, 0x4000, 0x40000

# /run/lock of this test alone (a private mount namespace), so what nobody makes
# there meets no other test's server.
PRIVATE_RUN_LOCK = None


def setUpModule():
    global PRIVATE_RUN_LOCK
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to act as two users")
    libc = ctypes.CDLL(None, use_errno=True)
    if (libc.unshare(CLONE_NEWNS) == 0 and libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) == 0
            and libc.mount(b"tmpfs", b"/run/lock", b"tmpfs", 0, b"mode=1777") == 0):
        PRIVATE_RUN_LOCK = ""
    else:
        PRIVATE_RUN_LOCK = os.strerror(ctypes.get_errno())


def private_run_lock(test):
    """The test's own /run/lock, emptied; skips the test where it cannot have one."""
    if PRIVATE_RUN_LOCK:
        test.skipTest("no /run/lock of its own here: %s" % PRIVATE_RUN_LOCK)
    for name in os.listdir("/run/lock"):
        path = os.path.join("/run/lock", name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def as_nobody(script):
    """Runs a shell script as nobody to its end; its exit code."""
    return subprocess.run(["runuser", "-u", "nobody", "--", "/bin/sh", "-c", script],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode


class Nobody:
    """A script of nobody's that runs until the test ends (flock holding a file);
    it prints "ready" once what it does is in place, and reads lines the test sends."""

    def __init__(self, script):
        self.process = subprocess.Popen(["runuser", "-u", "nobody", "--", "/bin/sh", "-c", script],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, start_new_session=True)
        self.ready = self.next_line() == "ready"

    def next_line(self):
        return self.process.stdout.readline().decode().strip()

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def end(self):
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()
        self.process.stdout.close()
        self.process.stdin.close()


def holding(path, mode="-x"):
    """Script text: hold flock on path and say so."""
    return "exec flock -n %s %s sh -c 'echo ready; exec sleep 600'" % (mode, path)


def pid_line(pid):
    """What a program that owns a window class writes: its pid and start time."""
    with open("/proc/%d/stat" % pid) as f:
        return "%d %s\n" % (pid, f.read().rsplit(")", 1)[1].split()[19])


def instance_class(folder):
    return "ZANTHDORVEX-" + hashlib.md5(os.path.realpath(folder.path).encode()).hexdigest()[:16]


class OtherUserTest(unittest.TestCase):
    def setUp(self):
        self.cleanups = []

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()

    def shared_folder(self):
        """A folder everyone may make folders in, as /run/lock."""
        path = tempfile.mkdtemp(prefix="dorvex-shared-")
        os.chmod(path, 0o1777)
        self.cleanups.append(lambda: shutil.rmtree(path, ignore_errors=True))
        return path

    def nobody(self, script):
        held = Nobody(script)
        self.cleanups.append(held.end)
        self.assertTrue(held.ready, script)
        return held

    def bystander(self):
        """A process of root's that no one asked to stop."""
        process = subprocess.Popen(["sleep", "600"])
        self.cleanups.append(lambda: (process.kill(), process.wait()))
        return process

    def server(self, lock_dir=None):
        """A program folder of root's with its server started; lock_dir None: the default places."""
        folder = ProgramFolder()
        self.cleanups.append(folder.cleanup)
        if lock_dir is None:
            folder.env.pop("ZQ_LOCK_DIR", None)
        else:
            folder.env["ZQ_LOCK_DIR"] = lock_dir
        folder.env["ZQ_SYSTEMD_DIR"] = os.path.join(folder.path, "units")
        folder.admin = free_port()
        folder.write_service_cfg({"admin": folder.admin})
        return folder

    def start(self, folder):
        folder.start(output="console.txt")
        folder.wait_for_port(folder.admin)

    def test_server_starts_whatever_another_user_made_in_the_lock_places(self):
        # He cannot make the folder of root's locks, nor anything in it.
        self.assertNotEqual(0, as_nobody("mkdir -p %s/planted" % NEW_PLACE))
        cases = [("folders open to all", "mkdir -m 777 {0} {0}-0"),
                 ("a link to a folder of root's", "mkdir -m 777 {0} && ln -s /etc {0}-0")]
        for what, script in cases:
            with self.subTest(what):
                private_run_lock(self)
                self.assertEqual(0, as_nobody(script.format(OLD_PLACE)))
                folder = self.server()
                self.start(folder)
                self.assertIsNone(folder.process.poll())
                pid_file = os.path.join(NEW_PLACE, instance_class(folder) + ".pid")
                with open(pid_file) as f:
                    self.assertEqual(f.read(), pid_line(folder.process.pid) + os.path.realpath(folder.path) + "\n")
                for path, mode in ((NEW_PLACE, 0o755), (pid_file, 0o644),
                                   (os.path.join(NEW_PLACE, instance_class(folder) + ".lock"), 0o600)):
                    st = os.lstat(path)
                    self.assertEqual((st.st_uid, st.st_mode & 0o7777), (0, mode), path)
                self.assertEqual([], os.listdir(OLD_PLACE))
                folder.stop()
                self.assertEqual(0, folder.process.returncode)
                self.assertFalse(os.path.exists(pid_file))

    def test_another_users_locks_do_not_delay_the_next_start(self):
        for place in ("default", "ZQ_LOCK_DIR"):
            with self.subTest(place):
                folder = self.server()
                # As tests and several program folders on one machine set it.
                locks = NEW_PLACE if place == "default" else os.path.join(folder.path, ".locks")
                if place != "default":
                    folder.env["ZQ_LOCK_DIR"] = locks
                self.start(folder)
                # NEW_PLACE is shared with every other server of root: this one's files only.
                names = [name for name in os.listdir(locks) if name.startswith("ZanthQuorvelServer_")
                         or (name.startswith(instance_class(folder)) and not name.endswith(".pid"))]
                self.assertIn("ZanthQuorvelServer_service.cfg", names)
                # A shared lock on any lock file fails: he cannot open one.
                for name in names:
                    self.assertNotEqual(0, as_nobody("flock -n -s %s true" % os.path.join(locks, name)), name)
                # The pid file is his to read. Opened while the server runs and locked
                # once it stopped (which he may or may not manage), it stops nothing.
                pid_file = os.path.join(locks, instance_class(folder) + ".pid")
                reader = self.nobody("exec 3< %s; echo ready; read go; flock -n -s 3 && echo held || echo refused;"
                                     " exec sleep 600" % pid_file)
                folder.stop()
                self.assertEqual(0, folder.process.returncode)
                reader.send("go")
                self.assertIn(reader.next_line(), ("held", "refused"))
                self.start(folder)
                self.assertIsNone(folder.process.poll())
                folder.stop()
                # With the server stopped there is nothing of it he can lock.
                for name in (instance_class(folder) + ".lock", instance_class(folder) + ".pid"):
                    self.assertNotEqual(0, as_nobody("flock -n -s %s true" % os.path.join(locks, name)), name)

    def test_uninstall_never_signals_a_process_another_user_named(self):
        shared = self.shared_folder()
        cases = [("the old default place", None, OLD_PLACE),
                 ("a lock folder another user made first", os.path.join(shared, "zanthquorvel"), None)]
        for what, lock_dir, planted in cases:
            with self.subTest(what):
                if lock_dir is None:
                    private_run_lock(self)
                folder = self.server(lock_dir)
                planted = planted or lock_dir
                bystander = self.bystander()
                line = pid_line(bystander.pid)
                script = "mkdir -m 755 %s" % planted
                for name in ("ZanthQuorvelAdminClass", "ZANTHSSORVIC", instance_class(folder)):
                    script += " && printf '%s' > %s/%s.pid" % (line, planted, name)
                held = self.nobody(script + " && " + holding("%s/ZanthQuorvelAdminClass.pid" % planted))
                self.start(folder)
                result = folder.run("/uninstall", timeout=60)
                self.assertEqual(0, result.returncode, result.stderr)
                # The server of the folder is closed, as asked; what he named is not.
                self.assertEqual(0, folder.process.wait(timeout=60))
                self.assertIsNone(bystander.poll())
                if lock_dir is not None:
                    self.assertIn("The lock folder %s is not the server's own (owned by another user (uid 65534)): "
                                  "its locks are kept in %s." % (lock_dir, NEW_PLACE), folder.read("console.txt"))
                held.end()
                self.cleanups.remove(held.end)
                subprocess.run(["rm", "-rf", planted], check=True)

    def test_a_shared_folder_named_for_the_locks_keeps_its_mode(self):
        shared = self.shared_folder()
        folder = self.server(shared)
        self.start(folder)
        self.assertIn("The lock folder %s is not the server's own (writable by other users): its locks are kept in "
                      "%s." % (shared, NEW_PLACE), folder.read("console.txt"))
        self.assertTrue(os.path.exists(os.path.join(NEW_PLACE, instance_class(folder) + ".pid")))
        result = folder.run("/uninstall", timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(0, folder.process.wait(timeout=60))
        st = os.lstat(shared)
        self.assertEqual((st.st_uid, st.st_mode & 0o7777), (0, 0o1777))
        self.assertEqual([], os.listdir(shared))

    def test_a_users_server_starts_when_another_user_made_his_lock_folder_first(self):
        if os.path.exists("/run/user/65534"):
            self.skipTest("nobody has a runtime folder here")
        temp = self.shared_folder()
        cases = [("a folder open to all", lambda taken: (os.mkdir(taken), os.chmod(taken, 0o777))),
                 ("a link to a folder of root's", lambda taken: os.symlink("/etc", taken))]
        for what, make in cases:
            with self.subTest(what):
                tmp = os.path.join(temp, what.replace(" ", "-"))
                os.mkdir(tmp)
                os.chmod(tmp, 0o1777)
                taken = os.path.join(tmp, "zanthquorvel-65534")
                home = tmp + "-home"
                os.mkdir(home)
                os.chown(home, 65534, 65534)
                make(taken)
                folder = self.server()
                subprocess.run(["chown", "-R", "nobody:nogroup", folder.path], check=True)
                folder.env.pop("XDG_RUNTIME_DIR", None)
                folder.env.update(TMPDIR=tmp, HOME=home)

                def start(folder=folder):
                    return subprocess.Popen([folder.exe, "/alone"], cwd=folder.path, env=folder.env, user=65534,
                                            group=65534, extra_groups=[], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
                folder.process = start()
                folder.wait_for_port(folder.admin)
                private = [name for name in os.listdir(tmp) if name.startswith("zanthquorvel-65534.")]
                self.assertEqual(1, len(private), os.listdir(tmp))
                st = os.lstat(os.path.join(tmp, private[0]))
                self.assertEqual((st.st_uid, st.st_mode & 0o022), (65534, 0))
                # His next start finds the same folder, and with it the server that runs.
                second = start()
                _, err = second.communicate(timeout=60)
                self.assertNotEqual(0, second.returncode)
                self.assertIn(b"already running", err)
                # What the other user made is as he made it.
                self.assertEqual(os.path.islink(taken), what.startswith("a link"))
                # Once it is gone his default folder is his own again, and holds no pid of the
                # running server: the program folder's own lock still refuses a second server.
                subprocess.run(["rm", "-rf", taken], check=True)
                mark = os.stat(os.path.join(folder.path, "running.mark"))
                third = start()
                _, err = third.communicate(timeout=60)
                self.assertEqual(1, third.returncode)
                self.assertIn(b"a server is already running (PID %d)" % folder.process.pid, err)
                self.assertIsNone(folder.process.poll())
                self.assertEqual(mark, os.stat(os.path.join(folder.path, "running.mark")))
                log = folder.read("logs/system.log")
                self.assertEqual(1, len(re.findall(r"\d Queue process start success\.", log)), log)
                self.assertNotIn("did not stop cleanly", log)
                folder.stop()
                self.assertEqual(0, folder.process.returncode)


if __name__ == "__main__":
    unittest.main()
