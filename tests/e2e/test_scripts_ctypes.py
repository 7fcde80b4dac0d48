"""The script modules loaded into a Python process through the ctypes wrapper
over their C entry points, against a running Dorvex."""
import os
import poplib
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "common", "dispatch"))
from dorvex import BIN_DIR, ProgramFolder, free_port  # noqa: E402
from test_scripts import (SUBJECT, item_named, prepare_folder, send_mail,  # noqa: E402
                          wait_for_messages)


def sanitizer_runtime():
    """The AddressSanitizer runtime a sanitized module needs loaded first, or None."""
    needed = subprocess.run(["ldd", os.path.join(BIN_DIR, "Brantix.so")], capture_output=True, text=True).stdout
    for line in needed.splitlines():
        if "libasan" in line and "=>" in line:
            return line.split("=>")[1].split("(")[0].strip()
    return None


class CtypesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = ProgramFolder()
        cls.folder.env.pop("LD_PRELOAD", None)  # for this process's modules only
        cls.ports = {"admin": free_port(), "smtp": free_port(), "pop3": free_port()}
        cls.folder.write_service_cfg(cls.ports)
        prepare_folder(cls.folder)
        # The modules read the key store and the locks of this folder.
        os.environ["ZQ_ETC"] = cls.folder.env["ZQ_ETC"]
        os.environ["ZQ_LOCK_DIR"] = cls.folder.env["ZQ_LOCK_DIR"]
        cls.folder.start()
        cls.folder.wait_for_port(cls.ports["smtp"])
        cls.folder.wait_for_port(cls.ports["pop3"])
        import dorvexcom
        cls.brantix = dorvexcom.ScriptModule(os.path.join(BIN_DIR, "Brantix.so"))
        cls.tobrel = dorvexcom.ScriptModule(os.path.join(BIN_DIR, "Tobrel.so"))

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def mail(self, login=True):
        obj = self.brantix.create("Brantix.MailDBInterface")
        obj.InitControl("")
        if login:
            self.assertTrue(obj.login("admin", "secret"))
        return obj

    def xml(self, login=True):
        obj = self.tobrel.create("{682FD0DB-2F97-464B-985F-3DCDD4919C8D}")
        obj.InitControl("")
        if login:
            self.assertTrue(obj.login("admin", "secret"))
        return obj

    def test_a_domain_and_its_accounts_from_python(self):
        m = self.mail()
        self.assertEqual(m.invoke(m.dispid("AddDomain"), "third.test"), 0)  # by dispatch id
        self.assertEqual(m.AddUser("erin", "third.test", "pw"), 0)
        self.assertEqual(m.AddAdminUser("thirdadmin", "pw3", 1, "third.test"), 0)
        self.assertEqual(m.AddUser("dave", "", "pw"), 0)
        self.assertEqual(m.ModifyUserQuota("dave", "", 1048576, 50, 80, 0, 0), 0)
        self.assertEqual(m.AddUserAlias("dv", "", "dave@example.test"), 0)
        self.assertEqual(m.AddGroup("crew", "", "", "dave@example.test", 1, ""), 0)
        self.assertEqual(item_named(self.folder, "userauth.cfg", "user", "name", "dave")["mailquota"], "1048576")
        self.assertEqual(item_named(self.folder, "domain.cfg", "domain", "domain", "example.test")
                         ["usedmailboxstorage"], "1024")
        self.assertEqual(item_named(self.folder, "userauth.cfg", "user", "name", "erin")["domain"], "third.test")
        self.assertEqual(item_named(self.folder, "mailgroup.cfg", "group", "name", "crew")["memberlist"], "dave")

        # The domain administrator may work in his domain only.
        d = self.mail(login=False)
        self.assertTrue(d.login("thirdadmin", "pw3"))
        self.assertEqual(d.ModifyUserStatus("erin", "third.test", 1), 0)
        with self.assertRaises(PermissionError):
            d.ModifyUserStatus("dave", "", 1)
        self.assertEqual(m.Authenticate("erin", "third.test", "pw"), 5)  # disabled

        self.assertEqual(send_mail(self.ports["smtp"], "dv@example.test", "alias"), {})
        wait_for_messages(self.folder, "dave", 1)
        self.assertEqual(m.GetFolderMsgCount("dave", "", "pw", "inbox", 0), "1/1")
        pop = poplib.POP3("127.0.0.1", self.ports["pop3"], timeout=30)
        pop.user("dave")
        pop.pass_("pw")
        self.assertEqual(len(pop.list()[1]), 1)
        pop.retr(1)
        pop.dele(1)
        pop.quit()
        self.assertEqual(m.GetFolderMsgCount("dave", "", "pw", "", 0), "0/0|0/0|0/0|0/0|0/0")

        self.assertEqual(m.DeleteGroup("crew", ""), 0)
        self.assertEqual(m.DeleteUser("dave", ""), 0)
        self.assertEqual(m.DeleteUser("erin", "third.test"), 0)
        self.assertEqual(m.DeleteAdminUser("thirdadmin"), 0)
        self.assertEqual(m.DeleteDomain("third.test"), 0)
        self.assertIsNone(item_named(self.folder, "userauth.cfg", "useralias", "aliasname", "dv"))
        self.assertIsNone(item_named(self.folder, "userauth.cfg", "user", "name", "dave"))
        self.assertIsNone(item_named(self.folder, "domain.cfg", "domain", "domain", "third.test"))
        self.assertEqual(item_named(self.folder, "domain.cfg", "domain", "domain", "example.test")
                         ["usedmailboxstorage"], "0")
        m.release()
        d.release()

    def test_tobrel_from_python(self):
        x = self.xml()
        self.assertEqual(x.ReadDB("domain.cfg"), 1)
        self.assertEqual(x.FindElem("database"), 1)
        self.assertEqual(x.FindChildElem("domain"), 1)
        self.assertEqual(x.WriteDB("domain.cfg"), 1)
        self.assertEqual(x.ReadDB("../domain.cfg"), 0)
        self.assertEqual(x.UTF7Encode("A\u2262\u0391."), "A+ImIDkQ.")
        self.assertEqual(x.Imap_UTF7Decode("&U,BTFw-"), "\u53f0\u5317")
        self.assertEqual(x.UCSEncode("A"), "QQA=")
        self.assertEqual(x.CreateCert("py.crt", "py.key", "<certinfo><type>1</type>%s</certinfo>" % SUBJECT), 1)
        request = subprocess.run(["openssl", "req", "-noout", "-verify", "-in",
                                  os.path.join(self.folder.path, "certs", "py.crt")], capture_output=True, text=True)
        self.assertEqual(request.returncode, 0, request.stderr)
        stranger = self.xml(login=False)
        for method, args in (("ReadDB", ("system.cfg",)), ("WriteDB", ("system.cfg",)),
                             ("CreateCert", ("a.crt", "a.key", SUBJECT))):
            with self.assertRaises(PermissionError):
                stranger.invoke(method, *args)
        x.release()
        stranger.release()


def main():
    runtime = sanitizer_runtime()
    if runtime and os.environ.get("LD_PRELOAD", "") != runtime:
        # A sanitized module needs its runtime loaded before the interpreter's libraries.
        env = dict(os.environ, LD_PRELOAD=runtime, ASAN_OPTIONS="detect_leaks=0")
        sys.exit(subprocess.run([sys.executable, os.path.abspath(__file__)], env=env).returncode)
    unittest.main()


if __name__ == "__main__":
    main()
