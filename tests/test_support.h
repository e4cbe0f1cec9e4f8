// test_support.h - the clean start every engine test needs.
//
// EngineTest gives each test its own temporary folder (also the engine's temp
// folder, so the log lands there), a scripted host, and an engine reset as a
// freshly loaded module has it (no message shown yet for any operation), with the
// host's queued choices answering the dialogs. The folder is removed afterwards.
#pragma once

#include "dialogs/host_user.h"
#include "engine/Messaging/Messaging.h"
#include "engine/kmv_log.h"
#include "engine/kmv_nci.h"
#include "engine/kmv_prm.h"
#include "engine/kmv_sets.h"
#include "engine/kmv_state.h"
#include "host/host.h"
#include "platform/platform.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>

class EngineTest : public ::testing::Test {
protected:
    host::ScriptedHost host_;
    dialogs::HostUser dialog_user_;   // the host's queued choices answer the dialogs
    std::filesystem::path dir_;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("kmv_test_") + info->test_suite_name() + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        platform::set_temp_folder(platform::from_utf8(dir_.string()));
        log_reset();
        host::install(&host_);
        ui::reset();
        ui::install_user(&dialog_user_);
        reset_engine();
        messaging_state_init();
    }

    void TearDown() override
    {
        host::install(nullptr);
        ui::reset();
        platform::set_temp_folder(L"");
        log_reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Path of a file inside the test's folder, as a wide string.
    std::wstring path(const std::string& name) const { return platform::from_utf8((dir_ / name).string()); }

    void write_file(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }

    std::string read_file(const std::string& name) const { return read_path(dir_ / name); }

    // Reads a parameter file's text and makes its first setup the one in use.
    void use_machine_text(const std::string& text)
    {
        write_file("m.kmv", text);
        uint32_t axes = 0, axis_flags = 0, output_flags = 0;
        int sets = 0;
        ASSERT_EQ(read_prm(path("m.kmv"), false, axes, sets, axis_flags, output_flags), 1);
        g.index = 0;
        make_setup(0);
    }

    // A whole file as bytes (empty when it cannot be read); copied by the
    // buffer, not a byte at a time, which is slow in the sanitized build.
    static std::string read_path(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream bytes;
        if (in)
            bytes << in.rdbuf();
        return bytes.str();
    }

    // The bytes that `body` writes through a fresh NciOut.
    std::string written(const std::function<void(NciOut&)>& body)
    {
        NciOut out;
        EXPECT_TRUE(out.open(path("out.nci")));
        body(out);
        EXPECT_TRUE(out.close());
        return read_file("out.nci");
    }

    // Whole text of the run log (empty when nothing was logged).
    std::string log_text() const
    {
        return log_path().empty() ? std::string() : read_path(platform::to_utf8(log_path()));
    }
};

// A post whose program header holds a List nested `levels` deep below
// Quelo_Kmv/ProgramHeader/Group/Properties/Property/Value, one Item per line.
inline std::string nested_header_post(int levels)
{
    std::string s = "#<Quelo_Kmv><ProgramHeader><Group name=\"G\"><Properties>\n"
                    "#<Property name=\"L\"><Value type=\"List\" nci=\"7\">\n";
    for (int i = 0; i < levels; ++i)
        s += "#<Item name=\"i\" type=\"List\">\n";
    for (int i = 0; i < levels; ++i)
        s += "#</Item>\n";
    return s + "#</Value></Property></Properties></Group></ProgramHeader>\n#</Quelo_Kmv>\n";
}
