// Reads one generic credential from the Credential Manager the way any other Windows program
// would, for the whole-program tests under Wine: prints "absent", or "present <user name> <persist>
// <password as UTF-16LE in hex>". The tests compare the hex without printing the key.
#include <windows.h>

#include <wincred.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: credential_probe TARGET\n", stderr);
        return 2;
    }
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(argv[1], CRED_TYPE_GENERIC, 0, &credential)) {
        if (GetLastError() != ERROR_NOT_FOUND) {
            std::fprintf(stderr, "CredReadW failed: %lu\n", GetLastError());
            return 1;
        }
        std::puts("absent");
        return 0;
    }
    std::printf("present %ls %lu ", credential->UserName ? credential->UserName : L"-",
                credential->Persist);
    for (DWORD i = 0; i < credential->CredentialBlobSize; ++i)
        std::printf("%02x", credential->CredentialBlob[i]);
    std::puts("");
    CredFree(credential);
    return 0;
}
