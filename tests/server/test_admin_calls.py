"""Administrator calls: sign-in on the admin path and a mail server's ports."""

import unittest

from support import ACCOUNT, NS, PASSWORD, USER, ServerTest

ADMIN = "urn:korvexAdmin"
ANS = dict(NS, admin=ADMIN)
ADMIN_PATH = "/service/admin/soap//AuthRequest"

FIXTURE = {
    "accounts": [
        {"name": USER, "password": PASSWORD},
        {"name": "admin@example.test", "password": "admin-secret", "admin": True},
    ],
    "servers": [{"name": "mail2.example.test", "attrs": {"korvexMailPort": 8080, "korvexMailSSLPort": "0"}}],
}


def admin_auth_xml(name="admin@example.test", password="admin-secret"):
    return ('<AuthRequest xmlns="%s"><name>%s</name><password>%s</password><virtualHost>127.0.0.1</virtualHost>'
            '</AuthRequest>' % (ADMIN, name, password))


def get_server_xml(host, by="serviceHostname"):
    return '<GetServerRequest xmlns="%s"><server by="%s">%s</server></GetServerRequest>' % (ADMIN, by, host)


class AdminAuthTest(ServerTest):
    fixture = FIXTURE

    def admin_token(self):
        el = self.client.call(admin_auth_xml(), path=ADMIN_PATH)
        return el.findtext("admin:authToken", None, ANS)

    def test_admin_signs_in_on_the_admin_path(self):
        el = self.client.call(admin_auth_xml(), path=ADMIN_PATH)
        self.assertEqual(el.tag, "{%s}AuthResponse" % ADMIN)
        self.assertTrue(el.findtext("admin:authToken", None, ANS))
        self.assertGreater(int(el.findtext("admin:lifetime", None, ANS)), 0)
        self.assertTrue(el.findtext("admin:sessionId", None, ANS))
        self.assertIsNone(el.find("account:authToken", ANS))

    def test_refusals(self):
        cases = [
            ("user path", admin_auth_xml(), "/service/soap/AuthRequest", "service.PERM_DENIED"),
            ("wrong password", admin_auth_xml(password="nope"), ADMIN_PATH, "account.AUTH_FAILED"),
            ("unknown name", admin_auth_xml(name="who@example.test"), ADMIN_PATH, "account.AUTH_FAILED"),
            ("not an administrator", admin_auth_xml(USER, PASSWORD), ADMIN_PATH, "service.PERM_DENIED"),
        ]
        for name, xml, path, code in cases:
            with self.subTest(name):
                self.assertFault(code, self.client.call, xml, path=path)

    def test_user_sign_in_of_an_administrator_still_works(self):
        el = self.client.call('<AuthRequest xmlns="%s"><account by="name">admin@example.test</account>'
                              '<password>admin-secret</password></AuthRequest>' % ACCOUNT)
        self.assertTrue(el.findtext("account:authToken", None, ANS))

    def test_get_server_gives_the_mail_ports(self):
        token = self.admin_token()
        cases = [("127.0.0.1", "80", "443"), ("MAIL2.example.test", "8080", "0")]
        for host, port, ssl_port in cases:
            with self.subTest(host):
                el = self.client.call(get_server_xml(host), token=token, path="/service/admin/soap//GetServerRequest")
                server = el.find("admin:server", ANS)
                self.assertEqual(server.get("name").lower(), host.lower())
                self.assertEqual(server.findtext("admin:a[@n='korvexMailPort']", None, ANS), port)
                self.assertEqual(server.findtext("admin:a[@n='korvexMailSSLPort']", None, ANS), ssl_port)

    def test_get_server_refusals(self):
        user_token = self.client.auth()
        admin_token = self.admin_token()
        path = "/service/admin/soap//GetServerRequest"
        cases = [
            ("no token", get_server_xml("127.0.0.1"), "", path, "service.AUTH_REQUIRED"),
            ("user token", get_server_xml("127.0.0.1"), user_token, path, "service.PERM_DENIED"),
            ("unknown host", get_server_xml("nowhere.test"), admin_token, path, "account.NO_SUCH_SERVER"),
            ("user path", get_server_xml("127.0.0.1"), admin_token, "/service/soap/GetServerRequest",
             "service.PERM_DENIED"),
        ]
        for name, xml, token, p, code in cases:
            with self.subTest(name):
                self.assertFault(code, self.client.call, xml, token=token, path=p)

    def test_recorded_admin_sign_in_masks_the_password(self):
        self.client.call(admin_auth_xml(), path=ADMIN_PATH)
        bodies = [r["body"] for r in self.control.requests()]
        self.assertTrue(any("<password>*****</password>" in b for b in bodies))
        self.assertFalse(any("admin-secret" in b for b in bodies))

    def test_an_administrator_acts_on_any_account_named_in_the_header(self):
        admin_token = self.admin_token()
        noop = '<NoOpRequest xmlns="urn:korvexMail"/>'
        self.client.call(noop, token=admin_token, account=USER)
        # A user without rights on the other mailbox is still refused.
        user_token = self.client.auth()
        self.assertFault("service.PERM_DENIED", self.client.call, noop, token=user_token,
                         account="admin@example.test")
        self.assertFault("account.NO_SUCH_ACCOUNT", self.client.call, noop, token=admin_token,
                         account="nobody@example.test")


if __name__ == "__main__":
    unittest.main()
