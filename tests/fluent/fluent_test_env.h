#pragma once

// Every kit test runs with the kit's shared sheet installed, as the program
// does, and with animations off so every transition ends at once.

#include "src/presentation/ui/fluent/fluent_style.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace fluent_test {

class KitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool applied = false;
        if (!applied) {
            applyFluentStyleSheet(*qApp);
            applied = true;
        }
        setFluentAnimationsEnabled(false);
    }
};

}  // namespace fluent_test
