import unittest

from support import ACCOUNT, NS, USER, ServerTest
from test_account_calls import auth_xml


def prefs_of(el):
    return [(p.get("name"), p.text or "") for p in el.findall("account:pref", NS)]


class PrefsTest(ServerTest):
    def test_modify_then_get_with_several_values_and_clearing(self):
        self.client.auth()
        self.client.call('<ModifyPrefsRequest xmlns="%s"><pref name="a">1</pref><pref name="m">x</pref>'
                         '<pref name="m">y</pref></ModifyPrefsRequest>' % ACCOUNT)
        el = self.client.call('<GetPrefsRequest xmlns="%s"><pref name="m"/><pref name="a"/>'
                              '<pref name="none"/></GetPrefsRequest>' % ACCOUNT)
        self.assertEqual([("m", "x"), ("m", "y"), ("a", "1")], prefs_of(el))
        self.client.call('<ModifyPrefsRequest xmlns="%s"><pref name="m"></pref></ModifyPrefsRequest>' % ACCOUNT)
        el = self.client.call('<GetPrefsRequest xmlns="%s"/>' % ACCOUNT)
        self.assertNotIn("m", [n for n, _ in prefs_of(el)])
        self.assertFault("service.INVALID_REQUEST", self.client.call,
                         '<ModifyPrefsRequest xmlns="%s"><pref>1</pref></ModifyPrefsRequest>' % ACCOUNT)

    def test_the_account_control_removes_prefs_and_answers_what_is_left(self):
        self.client.auth()
        self.client.call('<ModifyPrefsRequest xmlns="%s"><pref name="a">1</pref><pref name="b">2</pref>'
                         '</ModifyPrefsRequest>' % ACCOUNT)
        answer = self.control.ok("POST", "/account", {"account": USER, "removePrefs": ["a", "missing"]})
        self.assertNotIn("a", answer["prefs"])
        self.assertEqual("2", answer["prefs"]["b"])
        el = self.client.call('<GetPrefsRequest xmlns="%s"><pref name="a"/></GetPrefsRequest>' % ACCOUNT)
        self.assertEqual([], prefs_of(el))

    def test_prefs_need_a_session(self):
        self.assertFault("service.AUTH_REQUIRED", self.client.call, '<GetPrefsRequest xmlns="%s"/>' % ACCOUNT,
                         token="")


class IdentityTest(ServerTest):
    def test_create_modify_get_delete(self):
        self.client.auth()
        el = self.client.call('<CreateIdentityRequest xmlns="%s"><identity name="work"><a name="from">w@x</a>'
                              '</identity></CreateIdentityRequest>' % ACCOUNT)
        ident = el.find("account:identity", NS)
        self.assertEqual("work", ident.get("name"))
        ident_id = ident.get("id")
        self.assertFault("account.IDENTITY_EXISTS", self.client.call,
                         '<CreateIdentityRequest xmlns="%s"><identity name="work"/></CreateIdentityRequest>' % ACCOUNT)
        self.client.call('<ModifyIdentityRequest xmlns="%s"><identity id="%s"><a name="reply">r@x</a></identity>'
                         '</ModifyIdentityRequest>' % (ACCOUNT, ident_id))
        el = self.client.call('<GetIdentitiesRequest xmlns="%s"/>' % ACCOUNT)
        work = [i for i in el.findall("account:identity", NS) if i.get("name") == "work"][0]
        attrs = {a.get("name"): a.text for a in work.findall("account:a", NS)}
        self.assertEqual({"from": "w@x", "reply": "r@x"}, attrs)
        self.client.call('<DeleteIdentityRequest xmlns="%s"><identity name="work"/></DeleteIdentityRequest>' % ACCOUNT)
        self.assertNotIn("work", [i.get("name") for i in self.client.call(
            '<GetIdentitiesRequest xmlns="%s"/>' % ACCOUNT).findall("account:identity", NS)])
        self.assertFault("account.NO_SUCH_IDENTITY", self.client.call,
                         '<DeleteIdentityRequest xmlns="%s"><identity id="%s"/></DeleteIdentityRequest>'
                         % (ACCOUNT, ident_id))

    def test_the_account_control_replaces_the_identities_send_as_targets_included(self):
        self.control.ok("POST", "/account", {"account": USER, "identities": [
            {"name": "DEFAULT", "id": "d1", "attrs": {"objectClass": "korvexIdentity"}},
            {"name": "boss", "attrs": {"objectClass": "korvexAclTarget", "korvexPrefFromAddress": "b@x"}}]})
        self.client.auth()
        found = self.client.call('<GetIdentitiesRequest xmlns="%s"/>' % ACCOUNT).findall("account:identity", NS)
        self.assertEqual(["DEFAULT", "boss"], [i.get("name") for i in found])
        self.assertEqual("d1", found[0].get("id"))
        self.assertTrue(found[1].get("id"))
        attrs = {a.get("name"): a.text for a in found[1].findall("account:a", NS)}
        self.assertEqual("korvexAclTarget", attrs["objectClass"])


def modify_xml(kind, *ops):
    body = "".join('<addr op="%s">%s</addr>' % op for op in ops)
    return '<ModifyWhiteBlackListRequest xmlns="%s"><%s>%s</%s></ModifyWhiteBlackListRequest>' % (
        ACCOUNT, kind, body, kind)


class SenderListTest(ServerTest):
    def lists(self):
        el = self.client.call('<GetWhiteBlackListRequest xmlns="%s"/>' % ACCOUNT)
        return {k: [a.text for a in el.find("account:" + k, NS)] for k in ("whiteList", "blackList")}

    def test_changes_apply_in_order_and_faults_name_their_cause(self):
        self.client.auth()
        self.control.ok("POST", "/account", {"account": USER, "whiteList": ["a@x"], "whiteListMax": 2})
        self.client.call(modify_xml("whiteList", ("-", "a@x"), ("+", "b@y")))
        self.client.call(modify_xml("blackList", ("+", "@spam.test")))
        self.assertEqual({"whiteList": ["b@y"], "blackList": ["@spam.test"]}, self.lists())
        cases = [
            (modify_xml("whiteList", ("-", "zz@x")), ": no such value"),
            (modify_xml("whiteList", ("+", "b@y")), " already exists"),
            (modify_xml("whiteList", ("+", "c@x"), ("+", "d@x")), "exceed limit for whiteList, max is 2"),
        ]
        for xml, text in cases:
            with self.subTest(text):
                fault = self.assertFault("service.INVALID_REQUEST" if "limit" not in text
                                         else "service.TOO_MANY_ENTRIES", self.client.call, xml)
                self.assertIn(text, fault.reason)
        self.assertEqual(["b@y"], self.lists()["whiteList"])  # a refused change changes nothing


class TwoFactorSetupTest(ServerTest):
    def test_the_flag_refuses_the_sign_in(self):
        self.control.ok("POST", "/account", {"account": USER, "twoFactorSetupRequired": True})
        self.assertFault("account.TWO_FACTOR_SETUP_REQUIRED", self.client.call, auth_xml())
        self.control.ok("POST", "/account", {"account": USER, "twoFactorSetupRequired": False})
        self.assertTrue(self.client.call(auth_xml()).findtext("account:authToken", None, NS))


if __name__ == "__main__":
    unittest.main()
