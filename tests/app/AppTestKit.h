// Starting and quitting the whole application inside a test process, as the program entry does.
#pragma once

#include "app/NInitializer.h"
#include "app/NMain.h"
#include "tests/support/TestUtil.h"
#include "window/chrome/WndController.h"
#include "window/document/NDocument.h"

#include <gtest/gtest.h>

class AppTest : public ::testing::Test {
protected:
    void TearDown() override {
        delete NMain::Shared();
        testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    }

    // The program entry's steps up to the first windows.
    NMain* StartApp() {
        static char arg0[] = "/usr/bin/morlu-ftp";
        static char* argv[] = {arg0, nullptr};
        NInitializer::InitializeMain(1, argv);
        NMain* main = NMain::Shared();
        main->SetQuitHandler([this] { ++quits; });
        EXPECT_TRUE(testutil::WaitFor([main] { return main->IsReady(); }));
        testutil::ProcessEventsFor(std::chrono::milliseconds(50));
        return main;
    }

    // Quit as the Quit command does, then let the delegate go as the program entry does.
    void QuitApp() {
        NMain* main = NMain::Shared();
        main->Terminate();
        testutil::ProcessEventsFor(std::chrono::milliseconds(20));
        delete main;
        testutil::ProcessEventsFor(std::chrono::milliseconds(20));
    }

    static WndController* FrontWindow() {
        NMain* main = NMain::Shared();
        if (!main || main->Documents().isEmpty()) return nullptr;
        return main->Documents().first()->WC();
    }

    int quits = 0;
};
