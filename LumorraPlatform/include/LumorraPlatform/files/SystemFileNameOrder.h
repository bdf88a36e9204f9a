#pragma once

#include "LumorraPlatform/files/FileNameOrder.h"

#include <memory>
#include <string>

namespace lumorra::platform {

// The collation of a locale (by default the process's current one) with digit runs compared by value
// and case ignored: "file2" before "file10", "a" equal to "A". Ill-formed UTF-8 compares as U+FFFD.
class SystemFileNameOrder final : public FileNameOrder {
public:
    SystemFileNameOrder();
    explicit SystemFileNameOrder(const std::string& locale);
    ~SystemFileNameOrder() override;

    int compare(std::string_view a, std::string_view b) const override;

    // One order of the current locale for the whole process, made on first use.
    static const SystemFileNameOrder& shared();

private:
    struct Collator;
    std::unique_ptr<Collator> collator_;
};

}  // namespace lumorra::platform
