#pragma once
// Turns a pasted access token into its claims. Only the claims are read: no
// signature is verified and no claim (expiry, issuer, ...) is checked; the
// service checks the token on every request.
//
// Thread-safety: no state; callable from any thread.
#include <optional>
#include <string>

#include "core/datamodel.h"
#include "core/storevalue.h"

namespace quenby::accesstokenlib {

// The claims of a JSON Web Token in compact form: header.payload.signature,
// each base64url (padding optional). The text is split at its last "." into
// the signed part and the signature, the signed part at its first "." into
// header and payload. Header and payload must be JSON objects and the
// signature valid base64url. Any failure gives nullopt, silently.
std::optional<Value> decodeJWTToken(const std::string& encoded_jwt);

// Cuts the token out of a pasted text and decodes it: the token starts five
// characters (code points) after the first lower-case "n". nullopt for no
// text, no "n", nothing after the cut, a text that does not decode, or an
// empty claims object. Claims that do not fit the record throw
// datamodel::ValidationError to the caller.
std::optional<datamodel::AccessToken> DecodeAccessToken(
    const std::optional<std::string>& input_token = std::string());

}  // namespace quenby::accesstokenlib
