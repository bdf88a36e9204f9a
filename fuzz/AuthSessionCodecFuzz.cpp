// The session record's two codings on arbitrary bytes: decoding must not crash, and a record decoded in
// either coding must read back the same from its encoding in both.
#include "LumorraPlatform/auth/AuthSessionRecord.h"

#include <cstdlib>
#include <exception>

using lumorra::platform::AuthSessionCodec;
using lumorra::platform::AuthSessionCoding;
using lumorra::platform::AuthSessionRecord;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const AuthSessionCoding coding : {AuthSessionCoding::standard, AuthSessionCoding::client}) {
        AuthSessionRecord record;
        try {
            record = AuthSessionCodec::decode(bytes, coding);
        } catch (const std::exception&) {
            continue;
        }
        for (const AuthSessionCoding again : {AuthSessionCoding::standard, AuthSessionCoding::client}) {
            if (AuthSessionCodec::decode(AuthSessionCodec::encode(record, again), again) != record) std::abort();
        }
    }
    return 0;
}
