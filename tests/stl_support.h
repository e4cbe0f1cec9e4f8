// stl_support.h - reading a binary STL file back and checking it is a solid.
//
// The reader is our own and independent of the writer: it takes the file as a
// byte stream and copies each float out of it. The checks are the ones a
// simulation needs of a solid: every edge shared by exactly two facets, each way
// round once (a closed, consistently wound surface), the stored normals unit and
// agreeing with the winding, and a positive enclosed volume (wound outward).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

struct StlFacet {
    std::array<float, 3> normal;
    std::array<std::array<float, 3>, 3> v;
};

struct StlMesh {
    bool read = false;
    uintmax_t file_size = 0;
    std::string header;
    uint32_t count = 0;
    std::vector<StlFacet> facets;
};

inline StlMesh read_stl(const std::filesystem::path& p)
{
    StlMesh m;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return m;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    m.file_size = bytes.size();
    if (bytes.size() < 84)
        return m;
    m.header = bytes.substr(0, 80);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(bytes.data());
    m.count = uint32_t(u[80]) | uint32_t(u[81]) << 8 | uint32_t(u[82]) << 16 | uint32_t(u[83]) << 24;
    for (size_t at = 84; at + 50 <= bytes.size(); at += 50) {
        float f[12];
        std::memcpy(f, bytes.data() + at, sizeof f);
        StlFacet facet;
        facet.normal = {f[0], f[1], f[2]};
        for (int k = 0; k < 3; ++k)
            facet.v[k] = {f[3 + 3 * k], f[4 + 3 * k], f[5 + 3 * k]};
        m.facets.push_back(facet);
    }
    m.read = true;
    return m;
}

// Signed volume enclosed by the facets (positive when they face outward).
inline double stl_volume(const StlMesh& m)
{
    double v = 0;
    for (const StlFacet& f : m.facets) {
        const auto& a = f.v[0];
        const auto& b = f.v[1];
        const auto& c = f.v[2];
        v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
              double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
              double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
    }
    return v;
}

// Checks file layout, normals and closedness; `what` names the solid in failures.
inline void expect_closed_solid(const StlMesh& m, const std::string& word, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(m.read);
    EXPECT_EQ(m.file_size, 84u + 50u * m.count);
    EXPECT_EQ(m.facets.size(), m.count);
    EXPECT_EQ(m.header.substr(0, word.size()), word);
    EXPECT_EQ(m.header.substr(word.size()), std::string(80 - word.size(), ' '));

    using Key = std::array<float, 3>;
    auto key = [](std::array<float, 3> p) {
        for (float& c : p)
            c = c == 0.0f ? 0.0f : c;   // -0 and +0 are one vertex
        return p;
    };
    std::map<std::pair<Key, Key>, int> directed;
    int bad_normals = 0, against_winding = 0;
    for (const StlFacet& f : m.facets) {
        const double n = std::sqrt(double(f.normal[0]) * f.normal[0] + double(f.normal[1]) * f.normal[1] +
                                   double(f.normal[2]) * f.normal[2]);
        bad_normals += std::fabs(n - 1) > 1e-5;
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = double(f.v[1][k]) - f.v[0][k];
            e2[k] = double(f.v[2][k]) - f.v[0][k];
        }
        const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        against_winding += c[0] * f.normal[0] + c[1] * f.normal[1] + c[2] * f.normal[2] <= 0;
        for (int k = 0; k < 3; ++k)
            ++directed[{key(f.v[k]), key(f.v[(k + 1) % 3])}];
    }
    EXPECT_EQ(bad_normals, 0);
    EXPECT_EQ(against_winding, 0);
    int unmatched = 0, repeated = 0;
    for (const auto& [edge, n] : directed) {
        repeated += n != 1;
        const auto back = directed.find({edge.second, edge.first});
        unmatched += back == directed.end() || back->second != 1;
    }
    EXPECT_EQ(repeated, 0) << "edges used twice the same way round";
    EXPECT_EQ(unmatched, 0) << "edges without exactly one facet the other way round";
    EXPECT_GT(stl_volume(m), 0) << "facets face inward";
}
