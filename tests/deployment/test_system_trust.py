"""An internal certificate authority, added the Debian way
(/usr/local/share/ca-certificates and update-ca-certificates), is trusted for
the report: the command sends with libcurl and OpenSSL against the system's
list, naming no certificate file of its own. Runs in a private mount
namespace over copies of the two directories, so the machine's own list is
never touched; needs root for that."""

import os
import ssl
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

import pytest

DRIVER = os.environ.get("BQ_SUBMIT_DRIVER", "")
SYSTEM_LIST = "/etc/ssl/certs"
LOCAL_AUTHORITIES = "/usr/local/share/ca-certificates"

pytestmark = [
    pytest.mark.skipif(not DRIVER, reason="BQ_SUBMIT_DRIVER is not set; run through ctest"),
    pytest.mark.skipif(os.geteuid() != 0, reason="a private mount namespace needs root"),
]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_authority_and_server_certificate(directory):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Organisation Internal CA", "-keyout", "ca.key", "-out", "org-ca.crt",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr", cwd=directory)
    (directory / "server.ext").write_text(
        "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "org-ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.crt",
            cwd=directory)


class Created(BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture
def tls_server(tmp_path):
    make_authority_and_server_certificate(tmp_path)
    server = HTTPServer(("127.0.0.1", 0), Created)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tmp_path / "server.crt", tmp_path / "server.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"https://127.0.0.1:{server.server_address[1]}/v1/report", tmp_path / "org-ca.crt"
    server.shutdown()
    server.server_close()


# Runs inside the namespace: copies of the two directories over the real
# ones, one report before the authority is added and one after.
IN_NAMESPACE = r"""
set -eu
cp -a {system_list}/. "$WORK/system-list/"
cp -a {local_authorities}/. "$WORK/local-authorities/"
mount --bind "$WORK/system-list" {system_list}
mount --bind "$WORK/local-authorities" {local_authorities}
"$DRIVER" "$WORK/report.json" > "$WORK/before.out" 2> "$WORK/before.err"
cp "$AUTHORITY" {local_authorities}/org-ca.crt
update-ca-certificates --hooksdir "$WORK/no-hooks" > /dev/null
"$DRIVER" "$WORK/report.json" > "$WORK/after.out" 2> "$WORK/after.err"
""".format(system_list=SYSTEM_LIST, local_authorities=LOCAL_AUTHORITIES)


def test_an_authority_added_with_update_ca_certificates_is_trusted(tls_server, tmp_path):
    url, authority = tls_server
    work = tmp_path / "work"
    for name in ("system-list", "local-authorities", "no-hooks"):
        (work / name).mkdir(parents=True)
    (work / "report.json").write_text('{"timestamp":"2026-12-15T10:00:00.000Z"}')
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "WORK": str(work),
           "DRIVER": DRIVER, "AUTHORITY": str(authority), "BQ_API_URL": url,
           "HOME": str(tmp_path), "LANG": "C.UTF-8"}
    subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", IN_NAMESPACE],
                   env=env, check=True, timeout=120)

    before = (work / "before.err").read_text()
    assert "[ERROR] Failed to send report:" in before
    assert "unable to get local issuer certificate" in before
    assert (work / "after.out").read_text().endswith(f"[OK] Report sent successfully to {url}\n")
    assert "Failed to send report" not in (work / "after.err").read_text()
    assert not os.path.exists(os.path.join(LOCAL_AUTHORITIES, "org-ca.crt"))
