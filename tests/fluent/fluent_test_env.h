#pragma once

// Every kit test runs with the kit's shared sheet installed, as the program
// does, and with animations off so every transition ends at once.

#include "src/presentation/ui/fluent/fluent_style.h"
#include "tests/support/window_snapshot.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace fluent_test {

class KitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::use_program_style();
        setFluentAnimationsEnabled(false);
    }
};

}  // namespace fluent_test
