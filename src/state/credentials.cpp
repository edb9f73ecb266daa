// Placeholder until the credential store lands.
#include "state/credentials.h"
CredentialResult read_api_key(int) {
    return {true, {}, {}};
}
CredentialResult store_api_key(const QString&, int) {
    return {true, {}, {}};
}
CredentialResult delete_api_key(int) {
    return {true, {}, {}};
}
