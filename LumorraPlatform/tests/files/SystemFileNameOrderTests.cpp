#include "LumorraPlatform/files/SystemFileNameOrder.h"

#include <gtest/gtest.h>

#include <string>

namespace lumorra::platform {
namespace {

TEST(SystemFileNameOrderTest, OrdersAsAFileBrowserDoes) {
    for (const std::string locale : {"en_US", "de_DE", ""}) {
        SCOPED_TRACE(locale);
        const SystemFileNameOrder order(locale);
        EXPECT_LT(order.compare("file2", "file10"), 0);
        EXPECT_GT(order.compare("file10", "file9"), 0);
        EXPECT_EQ(order.compare("Report", "report"), 0);
        EXPECT_LT(order.compare("apple", "Banana"), 0);
        EXPECT_LT(order.compare("cote", "côte"), 0);  // accents still count
        EXPECT_EQ(order.compare("same", "same"), 0);
    }
}

TEST(SystemFileNameOrderTest, IllFormedTextStillCompares) {
    const auto& order = SystemFileNameOrder::shared();
    EXPECT_NE(order.compare("a\xff", "b"), 0);
    EXPECT_EQ(order.compare("x\xff", "x\xfe"), 0);  // both read as U+FFFD
}

}  // namespace
}  // namespace lumorra::platform
