import http.client
import ssl
import time
import unittest
import xml.etree.ElementTree as ET

from korvex_server import certs
from support import ACCOUNT, MAIL, NS, Client, Control, ServerTest, cert_dir, envelope

NOOP = '<NoOpRequest xmlns="%s"/>' % MAIL


class SoapPathTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def test_dispatch_follows_the_body_not_the_url(self):
        paths = ["/service/soap/NoOpRequest", "/service/soap", "/service/soap/", "/service/soap/SyncRequest",
                 "/service/admin/soap//NoOpRequest", "/service/admin/soap"]
        for path in paths:
            with self.subTest(path=path):
                status, root = self.client.soap(NOOP, path=path)
                self.assertEqual(status, 200)
                self.assertEqual(root.find("soap:Body", NS)[0].tag, "{%s}NoOpResponse" % MAIL)

    def test_answer_envelope(self):
        status, headers, data = self.client.post("/service/soap/NoOpRequest", envelope(NOOP, self.client.token))
        self.assertEqual(headers["Content-Type"], "application/soap+xml; charset=utf-8")
        root = ET.fromstring(data)
        token = root.find("soap:Header/l:context/l:change", NS).get("token")
        self.assertEqual(token, self.control.mailbox()["token"])
        self.control.change({"op": "flags", "id": 259, "flags": "f"})
        _, root = self.client.soap(NOOP)
        self.assertEqual(int(root.find("soap:Header/l:context/l:change", NS).get("token")), int(token) + 1)

    def test_fault_envelope(self):
        status, root = self.client.soap('<AuthRequest xmlns="%s"><account by="name">x</account>'
                                        '<password>y</password></AuthRequest>' % ACCOUNT)
        self.assertEqual(status, 500)
        fault = root.find("soap:Body/soap:Fault", NS)
        self.assertEqual(fault.findtext("soap:Code/soap:Value", None, NS), "soap:Sender")
        self.assertTrue(fault.findtext("soap:Reason/soap:Text", None, NS))
        self.assertEqual(fault.findtext("soap:Detail/l:Error/l:Code", None, NS), "account.AUTH_FAILED")

    def test_bad_requests(self):
        self.assertFault("service.UNKNOWN_DOCUMENT", self.client.call, '<FrobRequest xmlns="%s"/>' % MAIL)
        self.assertFault("service.UNKNOWN_DOCUMENT", self.client.call, '<NoOpRequest xmlns="urn:other"/>')
        for body, code in ((b"<not-xml", "service.PARSE_ERROR"), (b"<a/>", "service.PARSE_ERROR"),
                           (envelope(""), "service.INVALID_REQUEST")):
            with self.subTest(body=body[:20]):
                status, _, data = self.client.post("/service/soap", body)
                self.assertEqual(status, 500)
                self.assertIn(code.encode(), data)
        self.assertEqual(self.client.get("/service/soap/NoOpRequest")[0], 405)
        self.assertEqual(self.client.get("/nowhere")[0], 404)

    def test_keep_alive_reuses_the_connection(self):
        self.client.soap(NOOP)
        sock = self.client.conn.sock
        for _ in range(5):
            self.assertEqual(self.client.soap(NOOP)[0], 200)
        self.assertIs(self.client.conn.sock, sock)

    def test_200_concurrent_keep_alive_connections(self):
        conns = [http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30) for _ in range(200)]
        self.addCleanup(lambda: [c.close() for c in conns])
        body = envelope(NOOP, self.client.token)
        start = time.time()
        for round_ in range(2):
            for c in conns:
                c.request("POST", "/service/soap/NoOpRequest", body, {"Content-Type": "application/soap+xml"})
            if round_ == 0:  # all of them are open at the server at the same time
                deadline = time.time() + 10
                while len(self.server.service.live) < 200 and time.time() < deadline:
                    time.sleep(0.05)
                self.assertGreaterEqual(len(self.server.service.live), 200)
            socks = []
            for c in conns:
                r = c.getresponse()
                self.assertEqual(r.status, 200)
                self.assertIn(b"NoOpResponse", r.read())
                socks.append(c.sock)
            self.assertTrue(all(s is not None for s in socks))
        self.assertLess(time.time() - start, 15)


class TlsTest(unittest.TestCase):
    """Each certificate variant against a client that trusts the test CA."""

    def start(self, variant):
        from korvex_server.server import KorvexServer
        server = KorvexServer(tls=variant, cert_dir=cert_dir()).start()
        self.addCleanup(server.stop)
        return server

    def test_variants(self):
        ctx = certs.client_context(cert_dir())
        cases = [("ca", None), ("self-signed", "self-signed"), ("wrong-host", "match"), ("expired", "expired")]
        for variant, failure in cases:
            with self.subTest(variant=variant):
                server = self.start(variant)
                self.assertEqual(server.scheme, "https")
                client = Client(server, ssl_context=ctx)
                self.addCleanup(client.close)
                if failure is None:
                    self.assertEqual(client.get("/nowhere")[0], 404)
                    status, root = client.soap(NOOP)
                    self.assertEqual(status, 500)  # no token, but the TLS exchange worked
                else:
                    with self.assertRaises(ssl.SSLCertVerificationError) as cm:
                        client.get("/nowhere")
                    self.assertIn(failure, str(cm.exception))
                # the server survives refused handshakes
                plain = ssl.create_default_context()
                plain.check_hostname = False
                plain.verify_mode = ssl.CERT_NONE
                unchecked = Client(server, ssl_context=plain)
                self.addCleanup(unchecked.close)
                self.assertEqual(unchecked.get("/nowhere")[0], 404)

    def test_the_served_certificate_switches_for_new_handshakes(self):
        server = self.start("self-signed")
        unchecked = ssl.create_default_context()
        unchecked.check_hostname = False
        unchecked.verify_mode = ssl.CERT_NONE

        def served():
            import socket
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
                with unchecked.wrap_socket(raw) as tls:
                    return tls.getpeercert(binary_form=True)

        first = served()
        control = Control(server)
        kept = Client(server, ssl_context=unchecked)
        self.addCleanup(kept.close)
        self.assertEqual(kept.get("/nowhere")[0], 404)
        self.assertEqual(control.ok("POST", "/config", {"tls_variant": "expired"})["tls_variant"], "expired")
        second = served()
        self.assertNotEqual(first, second)
        # A connection made before the switch is closed: the client's next request shakes hands anew.
        fresh = Client(server, ssl_context=unchecked)
        self.addCleanup(fresh.close)
        self.assertEqual(fresh.get("/nowhere")[0], 404)
        status, _ = control.request("POST", "/config", {"tls_variant": "bogus"})
        self.assertEqual(status, 400)
        control.ok("POST", "/reset")
        self.assertEqual(served(), first)

    def test_a_plain_server_has_no_certificate_to_switch(self):
        from korvex_server.server import KorvexServer
        server = KorvexServer().start()
        self.addCleanup(server.stop)
        status, _ = Control(server).request("POST", "/config", {"tls_variant": "ca"})
        self.assertEqual(status, 400)


if __name__ == "__main__":
    unittest.main()
