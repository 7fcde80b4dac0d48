"""A small file system of its own (tmpfs, or a real ext4 on a loop device;
mounted by the test, which runs as root) over folders of a program folder,
filled to the last byte and freed again: a disk that is full at the moment a
test chooses."""
import errno
import itertools
import os
import shutil
import subprocess
import tempfile
import threading
import unittest


def fill(path):
    """Writes path until its file system has no room left, down to the last byte."""
    with open(path, "ab", buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            block = b"f" * size
            try:
                while True:
                    f.write(block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise


class SmallDisk:
    def __init__(self, folder, size="16m", inodes=None):
        """Mounts a tmpfs of size (and of that many inodes, when given) over
        folder, with what the folder held."""
        self.folder = folder
        self.filler = os.path.join(folder, ".filler")
        self.inode_filler = os.path.join(folder, ".inodes")
        os.makedirs(folder, exist_ok=True)
        aside = folder.rstrip("/") + ".aside"
        os.rename(folder, aside)
        os.mkdir(folder)
        options = "size=%s" % size + (",nr_inodes=%d" % inodes if inodes else "")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                                 capture_output=True, check=False)
        if mounted.returncode != 0:
            os.rmdir(folder)
            os.rename(aside, folder)
            raise unittest.SkipTest("no small file system can be mounted here: " + mounted.stderr.decode().strip())
        shutil.copytree(aside, folder, dirs_exist_ok=True)
        shutil.rmtree(aside)

    def fill(self):
        fill(self.filler)

    def fill_inodes(self):
        """Takes every inode left as well: a folder takes no block on tmpfs, so
        only this keeps folders from being made."""
        os.mkdir(self.inode_filler)
        for n in itertools.count():
            try:
                open(os.path.join(self.inode_filler, str(n)), "xb").close()
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                return

    def keep_full(self):
        """Fills the disk and goes on taking whatever room comes free (a disk
        that others keep full), until free()."""
        self.fill()
        self.keeping = threading.Event()

        def keep(stop):
            while not stop.wait(0.002):
                fill(self.filler)
        self.keeper = threading.Thread(target=keep, args=(self.keeping,), daemon=True)
        self.keeper.start()

    def stop_keeping(self):
        if getattr(self, "keeping", None):
            self.keeping.set()
            self.keeper.join()
            self.keeping = None

    def free(self):
        self.stop_keeping()
        os.remove(self.filler)
        shutil.rmtree(self.inode_filler, ignore_errors=True)

    def unmount(self):
        """After the server stopped: what was written stays behind with the folder."""
        self.stop_keeping()
        subprocess.run(["umount", self.folder], check=True)


class Ext4Disk:
    """One ext4 file system on a loop device (an image in a folder of its
    own) over one or more folders of a program folder, each of them a bind
    mount of a folder on it: folders that share one disk. Filled by root, as
    the server runs, ext4 still reports as free the clusters it keeps for
    itself, which no file data may use."""

    def __init__(self, folders, size="64m"):
        self.folders = []
        self.mounts = []
        self.base = tempfile.mkdtemp(prefix="ext4disk-")
        self.image = os.path.join(self.base, "disk.img")
        self.top = os.path.join(self.base, "mnt")
        os.mkdir(self.top)
        with open(self.image, "wb") as f:
            f.truncate(_bytes(size))
        made = subprocess.run(["mkfs.ext4", "-q", "-F", self.image], capture_output=True, check=False)
        mounted = made.returncode == 0 and subprocess.run(
            ["mount", "-t", "ext4", "-o", "loop", self.image, self.top], capture_output=True, check=False)
        if not mounted or mounted.returncode != 0:
            why = (made if made.returncode != 0 else mounted).stderr.decode().strip()
            shutil.rmtree(self.base, ignore_errors=True)
            raise unittest.SkipTest("no ext4 loop disk can be mounted here: " + why)
        self.mounts.append(self.top)
        self.filler = os.path.join(self.top, ".filler")
        try:
            for folder in folders:
                self._bind(folder)
        except BaseException:
            self.unmount()
            raise

    def _bind(self, folder):
        os.makedirs(folder, exist_ok=True)
        inside = os.path.join(self.top, os.path.basename(folder.rstrip("/")))
        shutil.copytree(folder, inside)
        subprocess.run(["mount", "--bind", inside, folder], capture_output=True, check=True)
        self.mounts.append(folder)
        self.folders.append(folder)

    def fill(self):
        fill(self.filler)

    def free(self):
        os.remove(self.filler)

    def leave_room(self, size):
        """Frees size bytes of the full disk: the filler cut short."""
        with open(self.filler, "r+b") as f:
            f.truncate(max(0, os.fstat(f.fileno()).st_size - size))
            os.fsync(f.fileno())

    def unmount(self):
        """After the server stopped: what was written there is lost with the
        disk, the folders are as the test left them before."""
        for mount in reversed(self.mounts):
            subprocess.run(["umount", mount], capture_output=True, check=False)
        self.mounts = []
        shutil.rmtree(self.base, ignore_errors=True)


def _bytes(size):
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30}
    return int(size[:-1]) * units[size[-1].lower()] if size[-1].lower() in units else int(size)


def peer_that_fills_the_queue(folder, deferred):
    """A peer for far.test, reached over the queue's own small disk: it defers
    the recipient deferred once and fills the disk while it takes a message.
    Returns (disk, peer), the peer ready."""
    from dorvex import SmtpSink
    disk = SmallDisk(os.path.join(folder.path, "queue"))
    sink = SmtpSink(folder.path, "--defer-once", deferred + "=451 4.3.0 try again later",
                    "--fill-on-data", disk.filler)
    folder.merge("system.cfg", (
        "<database>\n<internet>\n<onlinemode>1</onlinemode>\n</internet>\n<smtpoption>\n<option>\n"
        "<retryinterval>1</retryinterval>\n<remotetimeout>20</remotetimeout>\n</option>\n"
        "<delivery>\n<allowdomainhost>1</allowdomainhost>\n</delivery>\n"
        "<domaindelivery>\n<domainhost>far.test:127.0.0.1:%d</domainhost>\n</domaindelivery>\n"
        "</smtpoption>\n</database>\n") % sink.port)
    sink.wait_ready()
    return disk, sink
