// The adoption journal's decoding and acceptance on arbitrary JSON, as a sealed file opens to it: no crash;
// a decoded journal written again decodes to the same journal, which is accepted exactly when it was.
#include "LumorraMacKit/bridgeservice/adoption/AdoptionJournal.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/json/StrictJson.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>

using lumorra::mackit::AdoptionJournal;

namespace {

const std::string kComputer = "computer-fuzz";
const std::filesystem::path kHome = "/home/fuzz";

std::optional<AdoptionJournal> decoded(std::string_view text) {
    try {
        return AdoptionJournal::fromJson(lumorra::core::parseStrictJson(text));
    } catch (const lumorra::core::StrictJsonError&) {
    } catch (const lumorra::core::JsonReadError&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<AdoptionJournal> journal = decoded(text);
    if (!journal) return 0;
    const bool accepted = journal->isAcceptable(kComputer, kHome);
    if (accepted && !journal->holdsInvariants()) std::abort();

    const std::optional<AdoptionJournal> again = decoded(lumorra::core::writeCanonicalJson(journal->toJson()));
    if (!again || *again != *journal) std::abort();
    if (again->isAcceptable(kComputer, kHome) != accepted) std::abort();
    return 0;
}
