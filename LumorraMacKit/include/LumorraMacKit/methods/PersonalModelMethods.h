#pragma once

#include "LumorraMacKit/secrets/ComputerHarnessSecretStorage.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace lumorra::mackit {

// "personalModel.read", "personalModel.write" and "personalModel.delete": one opaque JSON object of
// the UI shell's, kept as a keychain item, in production-signed builds only.
class PersonalModelMethods {
public:
    static constexpr std::string_view service = "com.lumorra.mac.personal-model.v1";
    static constexpr std::string_view account = "chatgpt-plan";
    static constexpr std::size_t maximumRecordBytes = 65536;

    // The keychain item over SystemKeychain::shared(), enabled when the storage policy says production.
    static NativeMethodTable handlers();
    // `store` may be null when `production` is false: nothing is then read or written.
    static NativeMethodTable handlers(std::shared_ptr<ComputerHarnessSecretStorage> store, bool production);
};

}  // namespace lumorra::mackit
