import base64
import http.client
import io
import socket
import struct
import unittest
import zlib

from korvex_server.signon import negotiate_token
from support import PASSWORD, USER, ServerTest


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class SignOnTest(ServerTest):
    def get(self, path, headers=None, port=None):
        conn = http.client.HTTPConnection("127.0.0.1", port or self.server.port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.getheaders(), r.read()

    def test_spnego_challenges_then_gives_a_session_cookie_first(self):
        status, headers, _ = self.get("/service/spnego")
        self.assertEqual(status, 401)
        self.assertIn(("WWW-Authenticate", "negotiate"), headers)
        status, headers, _ = self.get("/service/spnego", {"Authorization": "Negotiate " + negotiate_token(USER)})
        self.assertEqual(status, 200)
        cookies = [v for k, v in headers if k == "Set-Cookie"]
        self.assertTrue(cookies[0].startswith("KX_AUTH_TOKEN="), cookies)
        token = cookies[0].split("=", 1)[1].split(";")[0]
        self.client.token = token
        status, _ = self.client.soap('<NoOpRequest xmlns="urn:korvexMail"/>')
        self.assertEqual(status, 200)
        for bad in ("Negotiate " + negotiate_token("nobody@x.test"), "Negotiate !!!", "Negotiate " +
                    base64.b64encode(b"other").decode()):
            self.assertEqual(self.get("/service/spnego", {"Authorization": bad})[0], 403)

    def test_certauth_redirects_to_the_second_port_with_a_token(self):
        status, headers, _ = self.get("/certauth?account=" + USER)
        self.assertEqual(status, 302)
        h = dict(headers)
        self.assertEqual(h["Location"], "http://127.0.0.1:%d/" % self.server.alt_port)
        self.assertTrue(headers[[k for k, _ in headers].index("Set-Cookie")][1].startswith("KX_AUTH_TOKEN="))
        token = h["Set-Cookie"].split("=", 1)[1].split(";")[0]
        # The second port serves the same mailboxes.
        conn = http.client.HTTPConnection("127.0.0.1", self.server.alt_port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", "/service/user/~/?fmt=zip&list=", headers={"Cookie": "KX_AUTH_TOKEN=" + token})
        self.assertEqual(conn.getresponse().status, 200)
        # Without a query the account the control port named is signed in.
        self.control.ok("POST", "/certauth", {"account": "bob@example.test"})
        status, headers, _ = self.get("/certauth")
        token = dict(headers)["Set-Cookie"].split("=", 1)[1].split(";")[0]
        self.assertEqual(self.server.directory.sessions[token].account.name, "bob@example.test")

    def test_briefcase_documents_by_name(self):
        self.client.auth()
        _, answer = self.client.upload(b"\x89PNG image", filename="a b.png")
        up = answer.split(",", 2)[2].strip("'")
        self.client.call('<SaveDocumentRequest xmlns="urn:korvexMail"><doc name="a b.png" ct="image/png">'
                         '<upload id="%s"/></doc></SaveDocumentRequest>' % up)
        status, _, body = self.get("/home/~/Briefcase/a%20b.png", {"Cookie": "KX_AUTH_TOKEN=" + self.client.token})
        self.assertEqual((status, body), (200, b"\x89PNG image"))
        self.assertEqual(self.get("/home/~/Briefcase/none.png",
                                  {"Cookie": "KX_AUTH_TOKEN=" + self.client.token})[0], 404)
        self.assertEqual(self.get("/home/~/Briefcase/a%20b.png")[0], 401)


class ProxyTest(ServerTest):
    def through_proxy(self, method, target, auth=None, body=b""):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.proxy_port, timeout=10)
        self.addCleanup(conn.close)
        headers = {"Proxy-Authorization": auth} if auth else {}
        conn.request(method, target, body=body or None, headers=headers)
        r = conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()

    def test_forwards_only_with_the_proxys_credentials(self):
        target = "http://127.0.0.1:%d/service/spnego" % self.server.port
        status, headers, _ = self.through_proxy("GET", target)
        self.assertEqual(status, 407)
        self.assertIn("Basic", headers["Proxy-Authenticate"])
        self.assertEqual(self.through_proxy("GET", target, basic("proxy-user", "wrong"))[0], 407)
        status, headers, _ = self.through_proxy("GET", target, basic("proxy-user", "proxy-secret"))
        self.assertEqual((status, headers["WWW-Authenticate"]), (401, "negotiate"))
        # The proxy closes every connection after its answer, and says so in the forwarded head.
        self.assertEqual(headers["Connection"], "close")
        self.assertEqual(list(headers).count("Connection"), 1)
        seen = self.control.ok("GET", "/proxy")["requests"]
        self.assertEqual([r["authorized"] for r in seen], [False, False, True])
        self.assertEqual(seen[2]["target"], target)
        self.control.ok("POST", "/proxy", {"user": "u2", "password": "p2"})
        self.assertEqual(self.through_proxy("GET", target, basic("u2", "p2"))[0], 401)

    def test_connect_tunnels_after_authentication(self):
        s = socket.create_connection(("127.0.0.1", self.server.proxy_port), timeout=10)
        self.addCleanup(s.close)
        s.sendall(("CONNECT 127.0.0.1:%d HTTP/1.1\r\nProxy-Authorization: %s\r\n\r\n"
                   % (self.server.port, basic("proxy-user", "proxy-secret"))).encode())
        f = s.makefile("rb")
        self.assertIn(b" 200 ", f.readline())
        while f.readline() not in (b"\r\n", b""):
            pass
        s.sendall(b"GET /service/spnego HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        self.assertIn(b" 401 ", f.readline())

    def test_pac_names_the_proxy(self):
        status, _, body = self.through_proxy("GET", "/proxy.pac")
        self.assertEqual(status, 200)
        self.assertIn(b'"PROXY localhost:%d"' % self.server.proxy_port, body)
        self.assertNotIn(b"FindProxyForURL", self.through_proxy("GET", "/notpac.pac")[2])


class ZipFaultTest(ServerTest):
    def entries(self, query):
        self.client.auth()
        ids = [str(i["id"]) for i in self.control.mailbox()["items"] if i.get("subject") in ("Hello", "Plan")]
        status, _, body = self.client.get("/service/user/~/?fmt=zip&list=%s&%s" % (",".join(ids), query))
        self.assertEqual(status, 200)
        out, pos = [], 0
        while struct.unpack_from("<I", body, pos)[0] == 0x04034B50:
            _, _, flags, method, _, _, crc, csize, size, n, m = struct.unpack_from("<IHHHHHIIIHH", body, pos)
            name = body[pos + 30:pos + 30 + n].decode()
            pos += 30 + n + m
            if method == 8:
                d = zlib.decompressobj(-15)
                data = d.decompress(body[pos:])
                used = len(body) - pos - len(d.unused_data)
                pos += used
                _, crc, csize, size = struct.unpack_from("<IIII", body, pos)
                pos += 16
            else:
                data = body[pos:pos + size]
                pos += size
            out.append((name, data, crc == zlib.crc32(data), d.eof if method == 8 else True))
        return out

    def test_sizes_and_faults(self):
        got = self.entries("zlv=0&x-size=1000")
        self.assertTrue(all(ok for _, _, ok, _ in got))
        self.assertEqual([len(d) for n, d, _, _ in got if n.endswith(".eml")], [1000, 1000])
        got = self.entries("zlv=0&x-fault=crc")
        self.assertEqual([ok for _, _, ok, _ in got], [True, True, True, False])
        got = self.entries("zlv=6&x-fault=crc")
        self.assertEqual([ok for _, _, ok, _ in got], [True, True, True, False])
        with self.assertRaises(zlib.error):
            self.entries("zlv=6&x-fault=deflate")


if __name__ == "__main__":
    unittest.main()
