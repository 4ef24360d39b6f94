"""notary's keys and signatures checked with a second Ed25519 library (PyNaCl).

Usage: notary_nacl_check.py NOTARY_PROGRAM
"""
import os
import subprocess
import sys
import tempfile

import nacl.signing

notary = sys.argv[1]
with tempfile.TemporaryDirectory() as d:
    key = os.path.join(d, "publisher.key")
    made = subprocess.run([notary, "keygen", "--out", key], capture_output=True, text=True, check=True)
    printed_public = made.stdout.splitlines()[2]
    seed = bytes.fromhex(open(key).read().strip())
    signing = nacl.signing.SigningKey(seed)
    assert signing.verify_key.encode().hex() == printed_public, "public key differs from the seed's"
    for name, body in (("messages.json", b'{"schema":1,"revision":1}'), ("models.json", b"\r\n\x00any bytes\n")):
        doc = os.path.join(d, name)
        with open(doc, "wb") as f:
            f.write(body)
        subprocess.run([notary, "sign", "--key", key, doc], capture_output=True, check=True)
        sig_text = open(doc + ".sig", "rb").read()
        assert len(sig_text) == 129 and sig_text.endswith(b"\n"), sig_text
        signature = bytes.fromhex(sig_text.decode().strip())
        signing.verify_key.verify(body, signature)  # raises on a bad signature
        assert signing.sign(body).signature == signature, "not deterministic RFC 8032"
        try:
            signing.verify_key.verify(body + b" ", signature)
            raise SystemExit("a changed document still verified")
        except nacl.exceptions.BadSignatureError:
            pass
print("1 passed, 0 failed")
