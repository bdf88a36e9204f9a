// The certificate reader on arbitrary bytes: it must not crash, and a SubjectPublicKeyInfo it finds is
// a whole SEQUENCE element lying inside the input.
#include "LumorraMacKit/origin/LumorraOriginSPKI.h"

#include <cstdlib>

using lumorra::mackit::LumorraOriginSPKI;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto spki = LumorraOriginSPKI::subjectPublicKeyInfo(bytes);
    if (!spki) return 0;
    if (spki->data() < data || spki->data() + spki->size() > data + size) std::abort();
    const auto element = LumorraOriginSPKI::element(*spki, 0);
    if (!element || element->tag != 0x30 || element->end != spki->size()) std::abort();
    return 0;
}
