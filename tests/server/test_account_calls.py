import unittest

from support import ACCOUNT, MAIL, NS, PASSWORD, USER, ServerTest


def auth_xml(name=USER, password=PASSWORD, code=None, trust=False, trusted=None, device=None):
    x = '<AuthRequest xmlns="%s"%s><account by="name">%s</account><password>%s</password>' \
        '<virtualHost>127.0.0.1</virtualHost>' % (ACCOUNT, ' deviceTrusted="1"' if trust else "", name, password)
    if trusted:
        x += "<trustedToken>%s</trustedToken>" % trusted
    if code:
        x += "<twoFactorCode>%s</twoFactorCode>" % code
    if device:
        x += "<deviceId>%s</deviceId>" % device
    return x + "</AuthRequest>"


NOOP = '<NoOpRequest xmlns="%s"/>' % MAIL


class AuthTest(ServerTest):
    def test_password_sign_in_gives_a_token_that_works(self):
        el = self.client.call(auth_xml())
        token = el.findtext("account:authToken", None, NS)
        self.assertTrue(token)
        self.assertTrue(int(el.findtext("account:lifetime", None, NS)) > 0)
        self.assertTrue(el.findtext("account:sessionId", None, NS))
        self.assertEqual(self.client.call(NOOP, token=token).tag, "{%s}NoOpResponse" % MAIL)
        self.assertEqual(self.client.call(NOOP, token=token, cookie=True).tag, "{%s}NoOpResponse" % MAIL)

    def test_sign_in_with_a_token_got_elsewhere(self):
        token = self.client.auth()
        el = self.client.call('<AuthRequest xmlns="%s"><authToken>%s</authToken></AuthRequest>' % (ACCOUNT, token),
                              token="")
        self.assertEqual(el.findtext("account:authToken", None, NS), token)
        self.assertFault("account.AUTH_FAILED", self.client.call,
                         '<AuthRequest xmlns="%s"><authToken>forged</authToken></AuthRequest>' % ACCOUNT, token="")

    def test_refusals(self):
        cases = [
            ("wrong password", {}, auth_xml(password="nope"), "account.AUTH_FAILED"),
            ("unknown account", {}, auth_xml(name="nobody@example.test"), "account.AUTH_FAILED"),
            ("maintenance", {"status": "maintenance"}, auth_xml(), "account.MAINTENANCE_MODE"),
            ("closed", {"status": "closed"}, auth_xml(), "account.ACCOUNT_INACTIVE"),
            ("password change", {"mustChangePassword": True}, auth_xml(), "account.CHANGE_PASSWORD"),
        ]
        for label, state, xml, code in cases:
            with self.subTest(label):
                self.control.ok("POST", "/account", dict(state, account=USER, status=state.get("status", "active"),
                                                         mustChangePassword=state.get("mustChangePassword", False)))
                fault = self.assertFault(code, self.client.call, xml)
                self.assertTrue(fault.reason)

    def test_calls_need_a_live_token(self):
        self.assertFault("service.AUTH_REQUIRED", self.client.call, NOOP, token="")
        self.assertFault("service.AUTH_EXPIRED", self.client.call, NOOP, token="made-up")
        token = self.client.auth()
        self.control.ok("POST", "/account", {"account": USER, "expireSessions": True})
        self.assertFault("service.AUTH_EXPIRED", self.client.call, NOOP, token=token)

    def test_maintenance_reaches_calls_of_a_signed_in_user(self):
        self.client.auth()
        self.control.ok("POST", "/account", {"account": USER, "status": "maintenance"})
        self.assertFault("account.MAINTENANCE_MODE", self.client.call, NOOP)


class TwoFactorTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.control.ok("POST", "/account", {"account": USER, "twoFactorCode": "424242"})

    def test_code_then_trusted_device(self):
        first = self.client.call(auth_xml())
        self.assertEqual(first.findtext("account:twoFactorAuthRequired", None, NS), "true")
        self.assertIsNone(first.find("account:authToken", NS))
        self.assertFault("account.TWO_FACTOR_AUTH_FAILED", self.client.call, auth_xml(code="000000"))
        el = self.client.call(auth_xml(code="424242", trust=True, device="dev-1"))
        trusted = el.findtext("account:trustedToken", None, NS)
        self.assertTrue(el.findtext("account:authToken", None, NS))
        self.assertTrue(trusted)
        # the trusted token replaces the code, but only from the same device
        el = self.client.call(auth_xml(trusted=trusted, device="dev-1"))
        self.assertTrue(el.findtext("account:authToken", None, NS))
        el = self.client.call(auth_xml(trusted=trusted, device="dev-2"))
        self.assertEqual(el.findtext("account:twoFactorAuthRequired", None, NS), "true")

    def test_code_without_trust_gives_no_trusted_token(self):
        el = self.client.call(auth_xml(code="424242", device="dev-1"))
        self.assertTrue(el.findtext("account:authToken", None, NS))
        self.assertIsNone(el.find("account:trustedToken", NS))


class ChangePasswordTest(ServerTest):
    def change(self, old, new):
        return self.client.call('<ChangePasswordRequest xmlns="%s"><account by="name">%s</account>'
                                '<oldPassword>%s</oldPassword><password>%s</password></ChangePasswordRequest>'
                                % (ACCOUNT, USER, old, new))

    def test_change_signs_in_with_the_new_password(self):
        self.control.ok("POST", "/account", {"account": USER, "mustChangePassword": True})
        self.assertFault("account.CHANGE_PASSWORD", self.client.auth)
        el = self.change(PASSWORD, "new-secret")
        self.assertTrue(el.findtext("account:authToken", None, NS))
        self.assertFault("account.AUTH_FAILED", self.client.auth)
        self.assertTrue(self.client.auth(password="new-secret"))

    def test_change_refusals(self):
        self.assertFault("account.AUTH_FAILED", self.change, "wrong", "new-secret")
        self.assertFault("account.PASSWORD_RECENTLY_USED", self.change, PASSWORD, PASSWORD)
        self.assertFault("account.INVALID_PASSWORD", self.change, PASSWORD, "")


class InfoTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def test_get_info_sections(self):
        full = self.client.call('<GetInfoRequest xmlns="%s" sections="props,attrs,mbox,prefs"/>' % ACCOUNT)
        self.assertEqual(full.findtext("account:name", None, NS), USER)
        self.assertEqual(full.findtext("account:version", None, NS), "8.8.15_GA_3869")
        self.assertGreater(int(full.findtext("account:used", None, NS)), 0)
        korvex_id = full.findtext("account:attrs/account:attr[@name='korvexId']", None, NS)
        self.assertEqual(korvex_id, self.control.mailbox()["id"])
        self.assertEqual(full.findtext("account:attrs/account:attr[@name='displayName']", None, NS), "Alice Example")
        only = self.client.call('<GetInfoRequest xmlns="%s" sections="mbox"/>' % ACCOUNT)
        self.assertIsNone(only.find("account:attrs", NS))
        self.assertIsNotNone(only.find("account:used", NS))

    def test_version_follows_the_config(self):
        self.control.ok("POST", "/config", {"version": "7.1.2_GA_1"})
        el = self.client.call('<GetInfoRequest xmlns="%s"/>' % ACCOUNT)
        self.assertEqual(el.findtext("account:version", None, NS), "7.1.2_GA_1")

    def test_an_accounts_own_version_wins_over_the_config(self):
        self.control.ok("POST", "/account", {"account": USER, "version": "7.2.0_GA_1"})
        el = self.client.call('<GetInfoRequest xmlns="%s"/>' % ACCOUNT)
        self.assertEqual(el.findtext("account:version", None, NS), "7.2.0_GA_1")
        self.control.ok("POST", "/account", {"account": USER, "version": None})
        el = self.client.call('<GetInfoRequest xmlns="%s"/>' % ACCOUNT)
        self.assertEqual(el.findtext("account:version", None, NS), "8.8.15_GA_3869")

    def test_get_account_info_by_name_and_id(self):
        bob = self.client.call('<GetAccountInfoRequest xmlns="%s"><account by="name">BOB@example.test</account>'
                               '</GetAccountInfoRequest>' % ACCOUNT)
        self.assertEqual(bob.findtext("account:name", None, NS), "bob@example.test")
        bob_id = bob.findtext("account:attr[@name='korvexId']", None, NS)
        self.assertEqual(bob.findtext("account:attr[@name='korvexMailHost']", None, NS), "127.0.0.1")
        again = self.client.call('<GetAccountInfoRequest xmlns="%s"><account by="id">%s</account>'
                                 '</GetAccountInfoRequest>' % (ACCOUNT, bob_id.upper()))
        self.assertEqual(again.findtext("account:name", None, NS), "bob@example.test")
        self.assertFault("account.NO_SUCH_ACCOUNT", self.client.call,
                         '<GetAccountInfoRequest xmlns="%s"><account by="name">x@y</account>'
                         '</GetAccountInfoRequest>' % ACCOUNT)

    def test_a_new_display_name_is_reported_everywhere_the_account_names_itself(self):
        self.control.ok("POST", "/account", {"account": USER, "displayName": "Alice Cooper"})
        info = self.client.call('<GetInfoRequest xmlns="%s" sections="attrs"/>' % ACCOUNT)
        self.assertEqual(info.findtext("account:attrs/account:attr[@name='displayName']", None, NS), "Alice Cooper")
        own = self.client.call('<GetAccountInfoRequest xmlns="%s"><account by="name">%s</account>'
                               '</GetAccountInfoRequest>' % (ACCOUNT, USER))
        self.assertEqual(own.findtext("account:attr[@name='displayName']", None, NS), "Alice Cooper")
        identities = self.client.call('<GetIdentitiesRequest xmlns="%s"/>' % ACCOUNT)
        self.assertEqual(identities.findtext("account:identity[@name='DEFAULT']/account:a[@name='korvexPrefFromDisplay']",
                                             None, NS), "Alice Cooper")
        for bad in ("", 7, None):
            with self.subTest(bad=bad):
                status, _ = self.control.request("POST", "/account", {"account": USER, "displayName": bad})
                self.assertEqual(status, 400)
        info = self.client.call('<GetInfoRequest xmlns="%s" sections="attrs"/>' % ACCOUNT)
        self.assertEqual(info.findtext("account:attrs/account:attr[@name='displayName']", None, NS), "Alice Cooper")


if __name__ == "__main__":
    unittest.main()
