#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include <fcntl.h>

namespace lumorra::mackit {

namespace {

BridgeCredentialSecretError invalidFile() {
    return BridgeCredentialSecretError(BridgeCredentialSecretError::Case::invalidFile);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> BridgeCredentialFileIO::readRegularFile(const std::filesystem::path& url,
                                                                                 core::FileSystem& fs) {
    // Opened here rather than in core::readRegularFile: a failed open is refused, a failed read passed on.
    const int fd = fs.open(url, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd == -ENOENT) return std::nullopt;
    if (fd < 0) throw invalidFile();
    const core::FileDescriptor owner(fs, fd);
    try {
        return core::readOpenRegularFile(fd, url, maximumFileBytes, fs);
    } catch (const core::FileError& error) {
        if (error.kind() == core::FileError::Kind::notRegular || error.kind() == core::FileError::Kind::tooLarge)
            throw invalidFile();
        throw;
    }
}

void BridgeCredentialFileIO::writePrivate(std::span<const std::uint8_t> data, const std::filesystem::path& url,
                                          bool privateDirectory, core::FileSystem& fs) {
    core::createPrivateDirectory(url.parent_path(),
                                 {.createParents = true, .resetMode = privateDirectory, .durable = true}, fs);
    try {
        core::writeFileAtomically(url, data, {.mode = 0600}, fs);
    } catch (const core::AtomicWriteError& error) {
        if (error.step() == core::AtomicWriteStep::createTemporary || error.step() == core::AtomicWriteStep::replaceTarget)
            throw invalidFile();
        throw;
    }
}

std::vector<std::uint8_t> BridgeCredentialFileIO::encode(const nlohmann::json& object) {
    std::string text = core::writeIndentedCanonicalJson(object);
    text.push_back('\n');
    return {text.begin(), text.end()};
}

}  // namespace lumorra::mackit
