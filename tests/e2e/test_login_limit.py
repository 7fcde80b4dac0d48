"""One limit for a login name, by every login form of every service with real
clients: a 64-character name at a 64-character domain (129 bytes) is the
longest account the stores hold, and logins of 70, 128 and 129 bytes log in
alike, by SASL PLAIN as by LOGIN or USER/PASS. A name one byte longer whose
first 129 bytes are an account's is refused by every form: a cut would let
it in."""
import os
import smtplib
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from dorvex import ServerTestCase, md5_form  # noqa: E402
import test_password_limit  # noqa: E402
from test_password_limit import REFUSALS, Refused, curl  # noqa: E402

PASSWORD = "secret"
DOMAIN = ("l" * 59) + ".test"  # 64 characters
# name length -> login length: 5 + 1 + 64 = 70, 63 + 1 + 64 = 128, 64 + 1 + 64 = 129.
NAMES = {70: "n" * 5, 128: "n" * 63, 129: "n" * 64}


def login_of(length):
    return "%s@%s" % (NAMES[length], DOMAIN)


def curl_smtp(port, user, password, source, mechanism):
    # The message goes to the postmaster: a login may be longer than a mail address may be.
    with tempfile.NamedTemporaryFile("wb", suffix=".eml") as message:
        message.write(b"Subject: length\r\n\r\nhello\r\n")
        message.flush()
        curl("smtp://127.0.0.1:%d/client.test" % port, user, password, source, mechanism, "--mail-from",
             "postmaster@example.test", "--mail-rcpt", "postmaster@example.test", "-T", message.name)


FORMS = tuple((form, service, (lambda p, u, w, s: curl_smtp(p, u, w, s, "LOGIN"))
               if form == "SMTP AUTH LOGIN (curl)" else login) for form, service, login in test_password_limit.FORMS)


class LoginLimitTest(ServerTestCase):
    @classmethod
    def setUpClass(cls):
        test_password_limit.prepare_every_login_service(cls)
        cls.folder.set_table("domain.cfg", "domain", (
            "<item>\n<domain>example.test</domain>\n<type>1</type>\n</item>\n"
            "<item>\n<domain>%s</domain>\n<type>0</type>\n</item>\n" % DOMAIN))
        cls.folder.set_table("userauth.cfg", "user", "".join(
            "<item>\n<name>%s</name>\n<domain>%s</domain>\n<password>%s</password>\n"
            "<netstorecontrol>1</netstorecontrol>\n</item>\n" % (name, DOMAIN, md5_form(PASSWORD))
            for name in NAMES.values()))
        # Administrators of the same names, for the admin protocol's login.
        admins = "".join(
            "<item><username>%s</username><password>%s</password><usertype>0</usertype><adminrange></adminrange>"
            "</item>\n" % (login_of(length), md5_form(PASSWORD)) for length in NAMES)
        cls.folder.change_element("adminuser.cfg", "database/adminuser",
                                  lambda inner: inner.rstrip("\r\n") + "\n" + admins)
        cls.start_server()

    def test_every_form_takes_logins_up_to_129_bytes_and_refuses_one_beyond(self):
        for number, (form, service, login) in enumerate(FORMS):
            # An address of its own per form: the refusals below count per client address.
            source = "127.0.0.%d" % (40 + number)
            for length in NAMES:
                self.assertEqual(length, len(login_of(length)))
                with self.subTest(form=form, length=length):
                    login(self.ports[service], login_of(length), PASSWORD, source)
            with self.subTest(form=form, length=130):
                with self.assertRaises(REFUSALS + (Refused, smtplib.SMTPException)):
                    login(self.ports[service], login_of(129) + "x", PASSWORD, source)


if __name__ == "__main__":
    unittest.main()
