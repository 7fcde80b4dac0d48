"""A small file system of its own (tmpfs, mounted by the test, which runs as
root) over a folder of a program folder, filled to the last byte and freed
again: a disk that is full at the moment a test chooses."""
import errno
import itertools
import os
import shutil
import subprocess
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
