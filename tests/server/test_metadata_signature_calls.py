"""Mailbox metadata sections, plain and compressed, and the signature calls."""

import binascii
import unittest
import zlib

from support import ACCOUNT, MAIL, NS, USER, ServerTest


def deflated(xml):
    """What the client sends: the zlib stream of the text up to its sync flush, in hex."""
    d = zlib.compressobj()
    return binascii.hexlify(d.compress(xml.encode()) + d.flush(zlib.Z_SYNC_FLUSH)).decode()


class MetadataCallsTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def set_meta(self, pairs_xml, section="kwc:besconfig"):
        return self.client.call('<SetMailboxMetadataRequest xmlns="%s"><meta section="%s">%s</meta>'
                                '</SetMailboxMetadataRequest>' % (MAIL, section, pairs_xml), path="/service/soap")

    def get_meta(self, section="kwc:besconfig"):
        el = self.client.call('<GetMailboxMetadataRequest xmlns="%s"><meta section="%s"/></GetMailboxMetadataRequest>'
                              % (MAIL, section), path="/service/soap")
        return {a.get("n"): a.text or "" for a in el.findall("mail:meta/mail:a", NS)}

    def test_plain_and_compressed_pairs_are_stored_as_plain_pairs(self):
        self.assertEqual(self.get_meta(), {})
        self.set_meta('<a n="3001">x</a><a n="1a">y</a>')
        self.assertEqual(self.get_meta(), {"3001": "x", "1a": "y"})
        big = "".join('<a n="%x">%s</a>' % (k, "v" * 100) for k in range(400))
        self.set_meta('<a n="compressed">%s</a>' % deflated('<meta section="kwc:besconfig">%s</meta>' % big))
        got = self.get_meta()
        self.assertEqual(len(got), 400)
        self.assertEqual(got["18f"], "v" * 100)
        self.assertEqual(self.get_meta("other"), {})

    def test_the_account_control_seeds_sections_and_the_mailbox_shows_them(self):
        self.control.ok("POST", "/account", {"account": USER, "metadata": {"kwc:besconfig": {"6000001f": "x"}}})
        self.assertEqual(self.get_meta(), {"6000001f": "x"})
        self.set_meta('<a n="60010003">1000</a>')
        shown = self.control.ok("GET", "/mailbox?account=%s" % USER)["metadata"]
        self.assertEqual(shown, {"kwc:besconfig": {"60010003": "1000"}})

    def test_a_compressed_value_that_does_not_give_pairs_faults_and_keeps_the_section(self):
        self.set_meta('<a n="1">keep</a>')
        too_big = deflated('<meta section="s"><a n="1">%s</a></meta>' % ("z" * 200001))
        for name, value in (("not hex", "zz"), ("not zlib", "00112233"), ("not xml", deflated("plain text")),
                            ("over the limit", too_big), ("empty", "")):
            with self.subTest(name):
                self.assertFault("service.INVALID_REQUEST", self.set_meta, '<a n="compressed">%s</a>' % value)
        self.assertFault("service.INVALID_REQUEST", self.set_meta, '<a n="compressed">%s</a><a n="2">x</a>'
                         % deflated('<meta section="s"/>'))
        self.assertFault("service.INVALID_REQUEST", self.set_meta, "", section="")
        self.assertEqual(self.get_meta(), {"1": "keep"})


class SignatureCallsTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def signatures(self):
        el = self.client.call('<GetSignaturesRequest xmlns="%s"/>' % ACCOUNT)
        return {s.get("name"): (s.get("id"), [(c.get("type"), c.text or "") for c in s.findall("account:content", NS)])
                for s in el.findall("account:signature", NS)}

    def test_create_get_modify_delete(self):
        el = self.client.call('<CreateSignatureRequest xmlns="%s"><signature name="Work"><content type="text/plain">'
                              'Regards</content><content type="text/html">&lt;b&gt;Regards&lt;/b&gt;</content>'
                              '</signature></CreateSignatureRequest>' % ACCOUNT)
        sig_id = el.find("account:signature", NS).get("id")
        self.assertEqual(self.signatures()["Work"],
                         (sig_id, [("text/plain", "Regards"), ("text/html", "<b>Regards</b>")]))
        self.assertFault("account.SIGNATURE_EXISTS", self.client.call,
                         '<CreateSignatureRequest xmlns="%s"><signature name="Work"/></CreateSignatureRequest>' % ACCOUNT)
        self.client.call('<ModifySignatureRequest xmlns="%s"><signature id="%s"><content type="text/plain">Bye'
                         '</content></signature></ModifySignatureRequest>' % (ACCOUNT, sig_id))
        self.assertEqual(self.signatures()["Work"][1], [("text/plain", "Bye")])
        self.client.call('<DeleteSignatureRequest xmlns="%s"><signature name="Work"/></DeleteSignatureRequest>' % ACCOUNT)
        self.assertNotIn("Work", self.signatures())
        for call in ('<DeleteSignatureRequest xmlns="%s"><signature id="%s"/></DeleteSignatureRequest>' % (ACCOUNT, sig_id),
                     '<ModifySignatureRequest xmlns="%s"><signature name="Work"/></ModifySignatureRequest>' % ACCOUNT):
            self.assertFault("account.NO_SUCH_SIGNATURE", self.client.call, call)
        self.assertFault("service.INVALID_REQUEST", self.client.call,
                         '<CreateSignatureRequest xmlns="%s"><signature/></CreateSignatureRequest>' % ACCOUNT)

    def create(self, name, text):
        return self.client.call('<CreateSignatureRequest xmlns="%s"><signature name="%s"><content type="text/html">'
                                '%s</content></signature></CreateSignatureRequest>' % (ACCOUNT, name, text))

    def test_limits_of_the_account_refuse_one_signature_too_many_and_a_long_content(self):
        self.control.ok("POST", "/account", {"account": USER, "signatureLimits": {"count": 2, "length": 10}})
        self.create("One", "short")
        self.create("Two", "0123456789")
        fault = self.assertFault("account.TOO_MANY_SIGNATURES", self.create, "Three", "x")
        self.assertIn("cannot exceed 2", fault.reason)
        self.client.call('<DeleteSignatureRequest xmlns="%s"><signature name="Two"/></DeleteSignatureRequest>' % ACCOUNT)
        fault = self.assertFault("service.INVALID_REQUEST", self.create, "Long", "01234567890")
        self.assertIn("is longer than the limited value", fault.reason)
        fault = self.assertFault("account.SIGNATURE_EXISTS", self.create, "One", "x")
        self.assertIn(" already exists", fault.reason)
        self.assertEqual(sorted(self.signatures()), ["One"])
        # Without limits every create goes through again.
        self.control.ok("POST", "/account", {"account": USER, "signatureLimits": None})
        self.create("Long", "01234567890")
        self.create("Three", "x")

    def test_control_sets_and_reports_signatures_and_identity_attributes(self):
        answer = self.control.ok("POST", "/account", {
            "account": USER, "signatures": [{"name": "Team", "id": "41", "type": "text/html", "content": "<b>T</b>"}],
            "identities": [{"name": "DEFAULT", "attrs": {"korvexPrefDefaultSignatureId": "41"}}]})
        self.assertEqual(answer["signatures"], [{"id": "41", "name": "Team", "contents": [["text/html", "<b>T</b>"]]}])
        self.assertEqual(self.signatures()["Team"], ("41", [("text/html", "<b>T</b>")]))
        self.client.call('<ModifyIdentityRequest xmlns="%s"><identity name="DEFAULT">'
                         '<a name="korvexPrefForwardReplySignatureId">41</a></identity></ModifyIdentityRequest>' % ACCOUNT)
        attrs = self.control.ok("POST", "/account", {"account": USER})["identities"][0]["attrs"]
        self.assertEqual(attrs, {"korvexPrefDefaultSignatureId": "41", "korvexPrefForwardReplySignatureId": "41"})


if __name__ == "__main__":
    unittest.main()
