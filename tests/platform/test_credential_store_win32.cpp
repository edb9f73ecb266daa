// The Credential Manager backend: the form of the stored entry, round trips, absence, the
// store's size limit, and entries other programs wrote that are not text.
#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincred.h>

#include <string>

using namespace platform;

namespace {

// Every test uses a service of its own process, never the program's own entry.
class CredentialStore : public ::testing::Test {
protected:
    void TearDown() override { delete_credential(service, account); }

    // The entry as the Credential Manager holds it.
    PCREDENTIALW raw() {
        PCREDENTIALW credential = nullptr;
        const std::wstring target =
            L"VeltoTests-" + std::to_wstring(GetCurrentProcessId()) + L"/deepinfra_api_key";
        return CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential) ? credential : nullptr;
    }

    const std::string service = "VeltoTests-" + std::to_string(GetCurrentProcessId());
    const std::string account = "deepinfra_api_key";
};

} // namespace

TEST_F(CredentialStore, StoresAGenericCredentialNamedServiceSlashAccount) {
    EXPECT_EQ(credential_target("VeltoAI", "deepinfra_api_key"), "VeltoAI/deepinfra_api_key");
    store_credential(service, account, "sk-abc");
    PCREDENTIALW credential = raw();
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(std::wstring(credential->UserName), L"deepinfra_api_key");
    EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    // The password as UTF-16 without a terminator, as other Windows tools store generic ones.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                           credential->CredentialBlobSize / sizeof(wchar_t)),
              L"sk-abc");
    CredFree(credential);
}

TEST_F(CredentialStore, RoundTripsReplacesAndRemoves) {
    EXPECT_EQ(read_credential(service, account), std::nullopt);
    EXPECT_NO_THROW(delete_credential(service, account)); // nothing stored yet
    for (const std::string& password : {std::string("sk-first"), std::string("Grüße 😀 \"key\""),
                                        std::string(MAX_CREDENTIAL_UTF16_UNITS, 'k')}) {
        store_credential(service, account, password);
        EXPECT_EQ(read_credential(service, account), password);
    }
    delete_credential(service, account);
    EXPECT_EQ(read_credential(service, account), std::nullopt);
    EXPECT_NO_THROW(delete_credential(service, account));
}

TEST_F(CredentialStore, AKeyLongerThanTheStoreAllowsIsRefusedAndTheOldOneKept) {
    store_credential(service, account, "sk-kept");
    try {
        store_credential(service, account, std::string(MAX_CREDENTIAL_UTF16_UNITS + 1, 'k'));
        FAIL() << "no error";
    } catch (const CredentialError& error) {
        EXPECT_NE(std::string(error.what()).find("too long"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read_credential(service, account), "sk-kept");
}

// Another program wrote the entry with an odd number of bytes: an error, not a garbled key.
TEST_F(CredentialStore, AnEntryThatIsNotUtf16TextIsAnError) {
    std::wstring target =
        L"VeltoTests-" + std::to_wstring(GetCurrentProcessId()) + L"/deepinfra_api_key";
    BYTE blob[] = {'a', 'b', 'c'};
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = sizeof(blob);
    credential.CredentialBlob = blob;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0));
    EXPECT_THROW(read_credential(service, account), CredentialError);
}
