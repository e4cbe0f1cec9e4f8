// zip_support.h - archives built in the test with minizip's writer, and a clean
// folder for the installer's tests.
//
// ZipFolderTest gives each test its own folder, makes it the current folder (the
// archive layer extracts relative targets under it) and removes it afterwards.
// `ZipEntry` describes one entry as a zip tool would write it: name bytes,
// content, method, the writing system and its attributes, the DOS time, a local
// extra field and general purpose flags.
#pragma once

#include "platform/platform.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

struct ZipEntry {
    ZipEntry() = default;
    ZipEntry(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}

    std::string name;
    std::string data;
    int method = Z_DEFLATED;              // 0 stores
    unsigned version_made_by = 0x0014;    // FAT host, zip 2.0
    unsigned external = 0x20;             // archive bit
    unsigned dos_time = (39u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u; // 2019-06-15 10:20:30
    std::string local_extra;
    unsigned flags = 0;
};

// Unix mode bits as a Unix zip tool stores them, with the Unix host.
inline ZipEntry unix_entry(std::string name, std::string data, unsigned mode)
{
    ZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.version_made_by = (3u << 8) | 0x1E;
    e.external = mode << 16;
    return e;
}

// An extra-field block: identifier, little-endian size, bytes.
inline std::string extra_block(unsigned id, const std::string& bytes)
{
    std::string b;
    b += static_cast<char>(id & 0xFF);
    b += static_cast<char>(id >> 8);
    b += static_cast<char>(bytes.size() & 0xFF);
    b += static_cast<char>(bytes.size() >> 8);
    return b + bytes;
}

inline std::string le32(uint32_t v)
{
    std::string b;
    for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// Writes the entries as one zip file; fails the test when minizip refuses.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries)
{
    zipFile zf = zipOpen64(path.string().c_str(), 0);
    ASSERT_NE(zf, nullptr) << path.string();
    for (const ZipEntry& e : entries) {
        zip_fileinfo zi{};
        zi.dosDate = e.dos_time;
        zi.external_fa = e.external;
        ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip4_64(zf, e.name.c_str(), &zi,
                                                 e.local_extra.empty() ? nullptr : e.local_extra.data(),
                                                 static_cast<uInt>(e.local_extra.size()), nullptr, 0, nullptr,
                                                 e.method, e.method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                                 DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, e.version_made_by,
                                                 e.flags, 0))
            << e.name;
        if (!e.data.empty()) {
            ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())));
        }
        ASSERT_EQ(ZIP_OK, zipCloseFileInZip(zf));
    }
    ASSERT_EQ(ZIP_OK, zipClose(zf, nullptr));
}

class ZipFolderTest : public ::testing::Test {
protected:
    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("kmv_zip_") + info->test_suite_name() + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }

    void TearDown() override
    {
        std::filesystem::current_path(old_cwd_);
        std::error_code ec;
        // Read-only files inside must not keep the folder from going.
        for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }

    std::wstring wpath(const std::filesystem::path& p) const { return platform::from_utf8(p.string()); }

    static std::string read_bytes(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void write_bytes(const std::filesystem::path& p, const std::string& bytes)
    {
        std::ofstream(p, std::ios::binary) << bytes;
    }

    // Every path under the test folder, relative to it, sorted.
    std::vector<std::string> tree() const
    {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_))
            out.push_back(std::filesystem::relative(e.path(), dir_).string());
        std::sort(out.begin(), out.end());
        return out;
    }
};
