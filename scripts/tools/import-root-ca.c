/* Adds a PEM or DER certificate to the current user's Root store (used when a test prefix is made). */
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2) {
        fwprintf(stderr, L"usage: import-root-ca <certificate file>\n");
        return 2;
    }
    FILE *f = _wfopen(argv[1], L"rb");
    if (!f) {
        fwprintf(stderr, L"cannot open %ls\n", argv[1]);
        return 1;
    }
    static BYTE text[65536];
    DWORD size = (DWORD)fread(text, 1, sizeof(text), f);
    fclose(f);

    BYTE der[65536];
    DWORD derSize = sizeof(der);
    if (!CryptStringToBinaryA((const char *)text, size, CRYPT_STRING_BASE64HEADER, der, &derSize, NULL, NULL)) {
        memcpy(der, text, size);
        derSize = size;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        fwprintf(stderr, L"cannot open the Root store: %lu\n", GetLastError());
        return 1;
    }
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, derSize,
                                               CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    DWORD err = GetLastError();
    CertCloseStore(store, 0);
    if (!ok) {
        fwprintf(stderr, L"cannot add the certificate: %lu\n", err);
        return 1;
    }
    return 0;
}
