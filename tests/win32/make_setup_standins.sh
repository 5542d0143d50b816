#!/bin/sh
# Makes the copies of the runtime installer's stand-in that the runtime set-up tests serve, each
# with its own fault, and the test CA that the tests trust:
#   make_setup_standins.sh OSSLSIGNCODE STANDIN OUT_DIR SIGNER
# OUT_DIR then holds ca.der (the trusted test CA) and
#   signed.exe        signed by SIGNER, whose certificate the test CA issued
#   other-signer.exe  signed by another name of the same CA
#   untrusted-ca.exe  signed by SIGNER, but from a CA nobody trusts
#   unsigned.exe      the stand-in as built
#   tampered.exe      signed.exe with one byte of its code changed afterwards
set -eu
tool=$1 standin=$2 out=$3 signer=$4
rm -rf "$out"
mkdir -p "$out"
cd "$out"

ca() {  # NAME FILE
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$1" -keyout "$2.key" -out "$2.crt" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
code_signer() {  # NAME CA FILE SERIAL
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$1" -keyout "$3.key" -out "$3.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$3.ext"
    openssl x509 -req -sha256 -days 3650 -in "$3.csr" -CA "$2.crt" -CAkey "$2.key" -set_serial "$4" \
        -extfile "$3.ext" -out "$3.crt" 2>/dev/null
    cat "$3.crt" "$2.crt" >"$3.chain"
}
sign() {  # SIGNER_FILE NAME OUT
    "$tool" sign -certs "$1.chain" -key "$1.key" -n "$2" -h sha256 -in "$standin" -out "$3" >/dev/null
}

ca "Merrowin Test Code Signing CA" trusted
ca "Merrowin Test Code Signing CA" untrusted
code_signer "$signer" trusted expected 2
code_signer "Someone Else Ltd" trusted other 3
code_signer "$signer" untrusted impostor 4
openssl x509 -in trusted.crt -outform der -out ca.der

sign expected "$signer" signed.exe
sign other "$signer" other-signer.exe
sign impostor "$signer" untrusted-ca.exe
cp "$standin" unsigned.exe
# The stand-in writes a version text of its data (UTF-16); changing it keeps the program runnable,
# so a check that let it through would show in what it writes.
python3 - signed.exe tampered.exe <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
marker = "stand-in runtime 1.0".encode("utf-16-le")
assert marker in data, "marker not found"  # (debug information may hold it too)
open(sys.argv[2], "wb").write(data.replace(marker, "stand-in runtime 6.6".encode("utf-16-le")))
EOF
rm -f ./*.key ./*.csr ./*.ext
