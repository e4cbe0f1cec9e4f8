// docs_examples_test.cpp - what docs/machine-definition.md shows is what the
// system does: every complete definition in it (a fenced block with the info
// string "kmv"; "kmv pst" for a post that carries it) is posted with the kmv command on the bundled NCI file, and its
// written angles are turned back into tool vectors and machine points with this
// file's own rotations and compared with the input; a block naming a file must
// be that file of examples/ byte for byte; and every one-line example of the
// keyword tables is accepted by the reader without a warning. The drill-head
// example of docs/drill-heads.md (its blocks "drill-head file=NAME") is posted
// and every hole must be drilled once by a spindle of the head as this file
// knows it; its refusal and what it prints are what kmv post prints.
#include "command_support.h"
#include "engine/kmv_drill_head.h"
#include "engine/kmv_prm.h"
#include "run_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

const std::filesystem::path docs = std::filesystem::path(KMV_EXAMPLES).parent_path() / "docs";

// A fenced block of the document whose info string starts with "kmv".
struct DocBlock {
    int line = 0;                          // of the opening fence
    std::map<std::string, std::string> attributes;   // file=NAME, choose=A,B
    std::string text;                      // LF line ends
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

// The fenced blocks whose info string is `tag` or starts with `tag` and a blank.
std::vector<DocBlock> fenced_blocks(const std::vector<std::string>& lines, const std::string& tag)
{
    std::vector<DocBlock> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("```", 0) != 0)
            continue;
        const std::string info = lines[i].substr(3);
        size_t close = i + 1;
        while (close < lines.size() && lines[close] != "```")
            ++close;
        if (info == tag || info.rfind(tag + " ", 0) == 0) {
            DocBlock b;
            b.line = static_cast<int>(i + 1);
            std::istringstream words(info.substr(tag.size()));
            std::string w;
            while (words >> w) {
                const size_t eq = w.find('=');
                b.attributes[w.substr(0, eq)] = eq == std::string::npos ? "" : w.substr(eq + 1);
            }
            for (size_t k = i + 1; k < close; ++k)
                b.text += lines[k] + "\n";
            out.push_back(b);
        }
        i = close;
    }
    return out;
}

std::vector<DocBlock> definition_blocks(const std::vector<std::string>& lines) { return fenced_blocks(lines, "kmv"); }

// ---------------------------------------------------------------------------
// The machines of the document's blocks, written out independently of them
// ---------------------------------------------------------------------------

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// v turned about the unit axis k by deg degrees, right-handed (Rodrigues).
V3 turn(V3 v, V3 k, double deg)
{
    const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double d = k.x * v.x + k.y * v.y + k.z * v.z;
    const V3 kxv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    return {v.x * c + kxv.x * s + k.x * d * (1 - c), v.y * c + kxv.y * s + k.y * d * (1 - c),
            v.z * c + kxv.z * s + k.z * d * (1 - c)};
}

struct Machine {
    bool heads;      // both axes heads (else both tables, pivots at the origin)
    V3 tilt, rotate; // axis directions
    V3 pivot;        // the tilting head's POINT: from the tip to its line
};

// The tool in the part's frame: a head turns the tool by its angle, a table the
// part by minus its angle; either way the rotate turn is the outer one.
V3 tool_of(const Machine& m, double a, double c) { return turn(turn({0, 0, 1}, m.tilt, a), m.rotate, c); }

// Where the machine stands for the tip at these angles.
V3 machine_point(const Machine& m, V3 tip, double a, double c)
{
    if (m.heads)
        return tip + turn(turn(m.pivot, m.tilt, a), m.rotate, c) - m.pivot;
    return turn(turn(tip, m.rotate, -c), m.tilt, -a);
}

const Machine table_ac{false, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
const Machine table_bc{false, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
const Machine head_ac{true, {1, 0, 0}, {0, 0, 1}, {0, 0, 150}};

// Which machine each block describes (for the choose block, the setup chosen).
const Machine* machine_of(const DocBlock& b)
{
    const auto file = b.attributes.find("file");
    if (file == b.attributes.end())
        return b.attributes.count("choose") || b.attributes.count("pst") ? &table_bc : nullptr;
    if (file->second == "table_table.kmv")
        return &table_ac;
    if (file->second == "head_head.kmv")
        return &head_ac;
    return nullptr;
}

} // namespace

// Every complete definition of the document posts the bundled NCI file, and
// what it writes moves the machine it describes: tool vectors rebuilt from
// the written angles are the input's, and so are the tips carried back from
// the written machine points.
TEST(DocsExamples, EveryDefinitionInTheDocumentPostsTheExample)
{
    const std::vector<std::string> doc = lines_of(slurp(docs / "machine-definition.md"));
    ASSERT_FALSE(doc.empty()) << docs;
    const std::vector<DocBlock> blocks = definition_blocks(doc);
    ASSERT_EQ(blocks.size(), 4u);

    const std::filesystem::path ex = KMV_EXAMPLES;
    const std::vector<Record> in = records_of(slurp(ex / "table_table.nci"));
    const std::vector<std::string> in_moves = data_of(in, 11), in_planes = data_of(in, 1014);
    ASSERT_EQ(in_moves.size(), 25u);
    ASSERT_EQ(in_planes.size(), 3u);

    const std::filesystem::path tmp =
        std::filesystem::temp_directory_path() / ("kmv_docs_examples_" + std::to_string(::getpid()));
    for (const DocBlock& b : blocks) {
        SCOPED_TRACE("block at line " + std::to_string(b.line));
        const Machine* m = machine_of(b);
        ASSERT_NE(m, nullptr) << "a block the test does not know";
        std::string name = "job";
        if (b.attributes.count("file")) {
            const std::string file = b.attributes.at("file");
            EXPECT_EQ(b.text, slurp(ex / file)) << "the block is not examples/" << file;
            name = file.substr(0, file.rfind('.'));
        }
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        // A "pst" block is a post that carries its definition; the others stand beside a post.
        if (b.attributes.count("pst")) {
            spit(tmp / (name + ".pst"), b.text);
        } else {
            spit(tmp / (name + ".kmv"), b.text);
            spit(tmp / (name + ".pst"), "# a post without a machine definition\n");
        }
        spit(tmp / (name + ".nci"), slurp(ex / "table_table.nci"));
        std::string cmd = std::string(KMV_CLI_PATH) + " post '" + (tmp / (name + ".nci")).string() + "' '" +
                          (tmp / (name + ".pst")).string() + "' '" + (tmp / (name + ".nc")).string() + "' --work '" +
                          tmp.string() + "'";
        if (b.attributes.count("choose")) {
            std::istringstream answers(b.attributes.at("choose"));
            std::string n;
            while (std::getline(answers, n, ','))
                cmd += " --choose " + n;
        }
        std::string out;
        ASSERT_EQ(run_command(cmd, tmp, out), 0) << out;

        const std::vector<Record> conv = records_of(slurp(tmp / "KMV_OUT.NCI"));
        // The five-axis moves: each written record 11 holds X Y Z, tilt, rotate.
        const std::vector<std::string> moves = data_of(conv, 11);
        ASSERT_EQ(moves.size(), in_moves.size());
        for (size_t i = 0; i < moves.size(); ++i) {
            const std::vector<double> o = numbers_of(moves[i]), n = numbers_of(in_moves[i]);
            ASSERT_GE(o.size(), 5u);
            ASSERT_GE(n.size(), 12u);
            const V3 tool = tool_of(*m, o[3], o[4]);
            EXPECT_NEAR(tool.x, n[9], 1e-4) << moves[i];
            EXPECT_NEAR(tool.y, n[10], 1e-4) << moves[i];
            EXPECT_NEAR(tool.z, n[11], 1e-4) << moves[i];
            const V3 p = machine_point(*m, {n[0], n[1], n[2]}, o[3], o[4]);
            EXPECT_NEAR(p.x, o[0], 2e-3) << moves[i];
            EXPECT_NEAR(p.y, o[1], 2e-3) << moves[i];
            EXPECT_NEAR(p.z, o[2], 2e-3) << moves[i];
        }
        // Each operation's ANGLES record turns the tool onto its plane's Z.
        const std::vector<std::string> angles = data_of(conv, 30001);
        ASSERT_EQ(angles.size(), in_planes.size());
        for (size_t op = 0; op < angles.size(); ++op) {
            const std::vector<double> a = numbers_of(angles[op]), plane = numbers_of(in_planes[op]);
            ASSERT_GE(a.size(), 2u);
            ASSERT_EQ(plane.size(), 9u);
            // The five-axis operation starts at its first move's vector.
            const std::vector<double> first = numbers_of(in_moves[0]);
            const std::vector<double> want = op == 2 ? std::vector<double>(first.begin() + 9, first.begin() + 12)
                                                     : std::vector<double>(plane.begin() + 6, plane.end());
            const V3 tool = tool_of(*m, a[0], a[1]);
            EXPECT_NEAR(tool.x, want[0], 1e-4) << angles[op];
            EXPECT_NEAR(tool.y, want[1], 1e-4) << angles[op];
            EXPECT_NEAR(tool.z, want[2], 1e-4) << angles[op];
        }
        if (b.text.find("MACHSIM=") != std::string::npos) {
            // The simulation file is posted to NAME.CL in place of the NC file.
            EXPECT_TRUE(std::filesystem::exists(tmp / "kmv_rev.nci"));
            EXPECT_TRUE(std::filesystem::exists(tmp / (name + ".CL"))) << out;
            EXPECT_FALSE(std::filesystem::exists(tmp / (name + ".nc")));
        } else {
            EXPECT_EQ(slurp(tmp / (name + ".nc")), slurp(tmp / "KMV_OUT.NCI"));
        }
    }
    std::filesystem::remove_all(tmp);
}

namespace {

// The example cells of the keyword tables, each with the section its table is
// marked for ("<!-- section: NAME -->" before the table).
struct KeywordExample {
    int line;
    std::string section, text;
};

std::vector<KeywordExample> keyword_examples(const std::vector<std::string>& lines)
{
    std::vector<KeywordExample> out;
    const std::string mark = "<!-- section: ";
    std::string section;
    bool armed = false, in_rows = false;   // a marker was met; its table has begun
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind(mark, 0) == 0) {
            section = l.substr(mark.size(), l.find(' ', mark.size()) - mark.size());
            armed = true;
            in_rows = false;
            continue;
        }
        if (!armed)
            continue;
        if (l.empty() || l[0] != '|') {
            armed = armed && !in_rows;   // the first other line ends the table
            continue;
        }
        in_rows = true;
        // The last cell holds the example in backticks; the header and rule rows hold none.
        const size_t last_bar = l.find_last_not_of(" ") == l.size() - 1 && l.back() == '|' ? l.size() - 1 : l.size();
        const size_t cell = l.rfind('|', last_bar - 1);
        const std::string c = l.substr(cell + 1, last_bar - cell - 1);
        const size_t open = c.find('`'), close = c.rfind('`');
        if (open == std::string::npos || close == open)
            continue;
        out.push_back({static_cast<int>(i + 1), section, c.substr(open + 1, close - open - 1)});
    }
    return out;
}

class DocsKeywordTest : public EngineTest {};

} // namespace

// Each one-line example, in its section of a small machine, is read without a
// warning and without making the definition fatal.
TEST_F(DocsKeywordTest, EveryKeywordExampleIsAccepted)
{
    const std::vector<KeywordExample> examples =
        keyword_examples(lines_of(slurp(docs / "machine-definition.md")));
    ASSERT_GE(examples.size(), 100u);
    const std::string machine = "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                                "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT -99999 99999 0.001 0 0 0\n";
    std::map<std::string, int> per_section;
    for (const KeywordExample& e : examples) {
        SCOPED_TRACE("line " + std::to_string(e.line) + ": " + e.text);
        std::string text = machine;
        const auto starts = [&](const char* keyword) { return e.text.rfind(keyword, 0) == 0; };
        if (e.section == "SETUP") {
            // A header, AXIS or LIMIT takes the place of the machine's own: a
            // second one for the same axis would be said.
            const std::string tilt = "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT -30 110 0.001 0 0 0\n";
            if (starts("ROTATE"))
                text = tilt;
            else if (starts("TILTING"))
                text = "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT -99999 99999 0.001 0 0 0\n";
            else if (starts("AXIS "))
                text = tilt + "ROTATE TABLE\n";
            else if (starts("LIMIT "))
                text = tilt + "ROTATE TABLE\nAXIS 0 0 1 0\n";
            text += e.text + "\n";
            // An axis header wants its direction, as in any definition.
            for (const char* header : {"ROTATE", "TILTING", "THIRD"})
                if (starts(header))
                    text += "AXIS 0 1 0 0\n";
        } else if (e.section == "HEADER") {
            text += e.text + "\n";
        } else {
            text += e.section + "\n" + e.text + "\n";
        }
        ++per_section[e.section];
        write_file("m.kmv", text);
        uint32_t axes = 0, flags = 0, output = 0;
        int sets = 0;
        EXPECT_EQ(read_prm(path("m.kmv"), false, axes, sets, flags, output), 1)
            << platform::to_utf8(prm_fatal_reason);
        EXPECT_TRUE(prm_warnings.empty()) << platform::to_utf8(prm_warnings.empty() ? L"" : prm_warnings[0]);
        host_.calls.clear();
        reset_engine();
    }
    for (const char* s : {"HEADER", "SETUP", "MISC", "OUTPUT", "LATHEOUTPUT", "DEBUG"})
        EXPECT_GT(per_section[s], 0) << s;
}

// Every example of docs/host-data.md is a line the host data reader takes: the
// settings and object lines as they stand, an operation key on an operation
// line, and the example file whole, with what it says.
TEST_F(DocsKeywordTest, EveryHostDataExampleIsRead)
{
    const std::vector<std::string> doc = lines_of(slurp(docs / "host-data.md"));
    const std::vector<KeywordExample> examples = keyword_examples(doc);
    ASSERT_GE(examples.size(), 25u);
    for (const KeywordExample& e : examples) {
        SCOPED_TRACE("line " + std::to_string(e.line) + ": " + e.text);
        ASSERT_TRUE(e.section == "LINE" || e.section == "OPERATION") << e.section;
        write_file("h.host", e.section == "LINE" ? e.text + "\n" : "operation = 1 3 " + e.text + "\n");
        host::DefaultHost h;
        EXPECT_EQ(platform::to_utf8(h.load_file(path("h.host"))), "");
    }
    // The example file: three operations and a tool of two holder segments.
    std::string file;
    for (size_t i = 0; i < doc.size(); ++i)
        if (doc[i] == "```host")
            for (size_t k = i + 1; k < doc.size() && doc[k] != "```"; ++k)
                file += doc[k] + "\n";
    ASSERT_FALSE(file.empty());
    write_file("h.host", file);
    host::DefaultHost h;
    EXPECT_EQ(platform::to_utf8(h.load_file(path("h.host"))), "");
    EXPECT_EQ(h.operations.size(), 3u);
    ASSERT_EQ(h.tools.size(), 1u);
    EXPECT_EQ(h.tools[0].holder.size(), 2u);
    EXPECT_FALSE(h.settings.metric);
}

// Each refusal the document shows is what kmv post prints when the line it
// quotes stands at the line it names of the example machine, and the run
// leaves no NC file.
TEST(DocsExamples, TheFatalDefinitionsShownAreRefusedSo)
{
    const std::vector<std::string> doc = lines_of(slurp(docs / "machine-definition.md"));
    const std::string prefix = "kmv: the run failed: fatal machine definition: p.kmv line ";
    std::vector<std::string> shown;
    for (const std::string& l : doc)
        if (l.rfind(prefix, 0) == 0)
            shown.push_back(l);
    ASSERT_EQ(shown.size(), 2u);

    const std::filesystem::path tmp =
        std::filesystem::temp_directory_path() / ("kmv_docs_fatal_" + std::to_string(::getpid()));
    for (const std::string& refusal : shown) {
        SCOPED_TRACE(refusal);
        const size_t line_no = std::stoul(refusal.substr(prefix.size()));
        std::vector<std::string> machine{"TILTING TABLE", "AXIS 1 0 0 0", "POINT 0 0 0", "LIMIT -30 110 0.001 0 0 0",
                                         "ROTATE TABLE",  "AXIS 0 0 1 0", "LIMIT -99999 99999 0.001 0 0 0"};
        ASSERT_GE(line_no, 1u);
        ASSERT_LE(line_no, machine.size());
        const std::string quoted = refusal.substr(refusal.rfind(": ") + 2);
        // The quoted line is of the same keyword as the line it replaces.
        ASSERT_EQ(quoted.substr(0, quoted.find(' ')), machine[line_no - 1].substr(0, machine[line_no - 1].find(' ')));
        machine[line_no - 1] = quoted;
        std::string text;
        for (const std::string& l : machine)
            text += l + "\n";
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        spit(tmp / "p.kmv", text);
        spit(tmp / "p.pst", "# a post\n");
        spit(tmp / "j.nci", slurp(std::filesystem::path(KMV_EXAMPLES) / "table_table.nci"));
        std::string out;
        const int rc = run_command("cd '" + tmp.string() + "' && " + KMV_CLI_PATH + " post j.nci p.pst o.nc --work .",
                                   tmp, out, tmp / "errors");
        EXPECT_EQ(rc, 1) << out;
        const std::vector<std::string> errors = lines_of(slurp(tmp / "errors"));
        EXPECT_NE(std::find(errors.begin(), errors.end(), refusal), errors.end()) << slurp(tmp / "errors");
        EXPECT_FALSE(std::filesystem::exists(tmp / "o.nc"));
    }
    std::filesystem::remove_all(tmp);
}

namespace {

// The head of docs/drill-heads.md as this test knows it: number, tip (position
// plus length along the direction), diameter. All point down.
struct TestSpindle {
    int number;
    double tip_x, tip_y, tip_z, diameter;
};
const TestSpindle head3[] = {{1, 0, 0, -60, 5}, {2, 32, 0, -60, 5}, {3, 64, 0, -60, 8}};
// The example's marks: every hole is 12 deep; the 8 mm one stands at 200 200.
constexpr double HOLE_DEPTH = 12;

// The spindle lines of a head file as plain numbers, read apart from the engine.
std::vector<std::vector<double>> spindle_rows(const std::string& head)
{
    std::vector<std::vector<double>> out;
    const std::vector<std::string> lines = lines_of(head);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<double> v = numbers_of(lines[i]);
        if (!v.empty() && v[0] > 0)
            out.push_back(v);
    }
    return out;
}

// Whether `want` stands in `lines` as consecutive lines.
bool holds_lines(const std::vector<std::string>& lines, const std::vector<std::string>& want)
{
    if (want.empty())
        return false;
    for (size_t i = 0; i + want.size() <= lines.size(); ++i)
        if (std::equal(want.begin(), want.end(), lines.begin() + static_cast<long>(i)))
            return true;
    return false;
}

struct HeadRun {
    int status = 0;
    std::string nc;
    std::vector<std::string> errors;
};

// kmv post on the drill-head example made of `files` (name, text) and the
// example NCI file, in the post's folder.
HeadRun post_head_example(const std::filesystem::path& tmp, const std::map<std::string, std::string>& files)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
    for (const auto& [name, text] : files)
        spit(tmp / name, text);
    spit(tmp / "drill_head.pst", slurp(ex / "drill_head.pst"));
    spit(tmp / "drill_head.nci", slurp(ex / "drill_head.nci"));
    HeadRun run;
    std::string out;
    run.status = run_command("cd '" + tmp.string() + "' && " + KMV_CLI_PATH +
                                 " post drill_head.nci drill_head.pst dh.nc --work .",
                             tmp, out, tmp / "errors");
    run.nc = slurp(tmp / "dh.nc");
    run.errors = lines_of(slurp(tmp / "errors"));
    return run;
}

} // namespace

// The complete drill-head example posts, and its strokes drill every hole of
// the NCI file exactly once: each spindle a stroke selects, with its tip taken
// from this file's own table of the head, stands on a hole of its diameter.
// The strokes, and what the run says it read, are what the document shows.
TEST(DocsExamples, TheDrillHeadExampleDrillsEveryHoleOnce)
{
    const std::vector<std::string> doc = lines_of(slurp(docs / "drill-heads.md"));
    ASSERT_FALSE(doc.empty());
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::map<std::string, std::string> files;
    for (const DocBlock& b : fenced_blocks(doc, "drill-head")) {
        ASSERT_TRUE(b.attributes.count("file")) << "line " << b.line;
        const std::string name = b.attributes.at("file");
        EXPECT_EQ(b.text, slurp(ex / name)) << "the block at line " << b.line << " is not examples/" << name;
        files[name] = b.text;
    }
    ASSERT_EQ(files.size(), 4u);
    ASSERT_TRUE(files.count("HEAD3.DRH"));

    // The head file says what this test knows of the head; so does the one-line example.
    const std::vector<std::vector<double>> rows = spindle_rows(files["HEAD3.DRH"]);
    const std::string one_line = "One example line: `";
    std::vector<double> example_row;
    for (const std::string& l : doc)
        if (l.rfind(one_line, 0) == 0)
            example_row = numbers_of(l.substr(one_line.size(), l.find('`', one_line.size()) - one_line.size()));
    EXPECT_NE(std::find(rows.begin(), rows.end(), example_row), rows.end()) << "the one-line spindle example";
    ASSERT_EQ(rows.size(), std::size(head3));
    for (size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 7u);
        const TestSpindle& s = head3[k];
        EXPECT_EQ(rows[k][0], s.number);
        EXPECT_EQ(rows[k][1], s.tip_x) << "spindle " << s.number;
        EXPECT_EQ(rows[k][2], s.tip_y) << "spindle " << s.number;
        EXPECT_EQ(rows[k][3] - rows[k][4], s.tip_z) << "spindle " << s.number;   // pointing down
        EXPECT_EQ(rows[k][5], s.diameter) << "spindle " << s.number;
        EXPECT_EQ(rows[k][6], 1) << "spindle " << s.number;
    }

    const std::filesystem::path tmp =
        std::filesystem::temp_directory_path() / ("kmv_docs_drill_head_" + std::to_string(::getpid()));
    const HeadRun run = post_head_example(tmp, files);
    ASSERT_EQ(run.status, 0) << slurp(tmp / "errors");

    // The holes of the NCI file (cycle 8 records), as x y z.
    std::multiset<std::vector<long>> holes, drilled;
    for (const std::string& d : data_of(records_of(slurp(ex / "drill_head.nci")), 81)) {
        const std::vector<double> v = numbers_of(d);
        ASSERT_EQ(v[0], 8);
        holes.insert({std::lround(v[1] * 1000), std::lround(v[2] * 1000), std::lround(v[3] * 1000)});
    }
    ASSERT_EQ(holes.size(), 4u);
    // The record the document quotes is the file's first hole.
    const std::string quoted = "(the first: `";
    for (const std::string& l : doc)
        if (l.rfind(quoted, 0) == 0) {
            EXPECT_EQ(l.substr(quoted.size(), l.find('`', quoted.size()) - quoted.size()),
                      data_of(records_of(slurp(ex / "drill_head.nci")), 81).at(0));
        }

    const std::vector<Record> out = records_of(run.nc);
    std::vector<std::vector<double>> masks, strokes;
    for (const Record& r : out) {
        if (r.code == 82)
            masks.push_back(numbers_of(r.data));
        else if (r.code == 81)
            strokes.push_back(numbers_of(r.data));
    }
    ASSERT_EQ(strokes.size(), 3u) << run.nc;
    ASSERT_EQ(masks.size(), strokes.size());
    for (size_t k = 0; k < strokes.size(); ++k) {
        const std::vector<double>& m = masks[k];
        const std::vector<double>& p = strokes[k];
        ASSERT_EQ(m.size(), 10u);
        ASSERT_EQ(p.size(), 19u);
        EXPECT_EQ(m[2], HOLE_DEPTH);
        std::set<int> selected;
        for (int word = 0; word < 5; ++word)
            for (int bit = 0; bit < 24; ++bit)
                if (std::lround(m[5 + word]) & (1L << bit))
                    selected.insert(1 + 24 * word + bit);   // bits from the lowest spindle, 1
        EXPECT_TRUE(selected.count(static_cast<int>(p[18]))) << "the stroke's spindle is not in its masks";
        for (int n : selected) {
            const TestSpindle* s = nullptr;
            for (const TestSpindle& t : head3)
                if (t.number == n)
                    s = &t;
            ASSERT_NE(s, nullptr) << n;
            EXPECT_EQ(s->diameter, m[4]);
            // The tip stands on the hole, which reaches the depth below it.
            drilled.insert({std::lround((p[1] + s->tip_x) * 1000), std::lround((p[2] + s->tip_y) * 1000),
                            std::lround((p[3] + s->tip_z + HOLE_DEPTH) * 1000)});
        }
    }
    EXPECT_EQ(drilled, holes);

    // What the document shows of the output and of stderr.
    const std::vector<DocBlock> shown = fenced_blocks(doc, "drill-head-output");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(holds_lines(lines_of(run.nc), lines_of(shown[0].text))) << run.nc;
    const std::vector<DocBlock> read = fenced_blocks(doc, "drill-head-read");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_TRUE(holds_lines(run.errors, lines_of(read[0].text))) << slurp(tmp / "errors");

    // The refusal shown: the quoted line in place of the line it names fails
    // the run with that text, and leaves no NC file.
    const std::vector<DocBlock> refused = fenced_blocks(doc, "drill-head-refused");
    ASSERT_EQ(refused.size(), 1u);
    const std::string first = lines_of(refused[0].text).at(0);
    const std::string prefix = "[DrillHead] HEAD3.DRH line ";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const size_t line_no = std::stoul(first.substr(prefix.size()));
    const size_t open = first.rfind(": \"");
    ASSERT_NE(open, std::string::npos);
    std::vector<std::string> head = lines_of(files["HEAD3.DRH"]);
    ASSERT_LE(line_no, head.size());
    head[line_no - 1] = first.substr(open + 3, first.size() - open - 4);
    std::map<std::string, std::string> broken = files;
    broken["HEAD3.DRH"].clear();
    for (const std::string& l : head)
        broken["HEAD3.DRH"] += l + "\n";
    const HeadRun failed = post_head_example(tmp, broken);
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(holds_lines(failed.errors, lines_of(refused[0].text))) << slurp(tmp / "errors");
    EXPECT_FALSE(std::filesystem::exists(tmp / "dh.nc"));
    std::filesystem::remove_all(tmp);
}

// Each one-line example of the options table is read as the table says: which
// option words it sets, its order of classes and its sort distance.
TEST(DocsExamples, EveryDrillHeadOptionExampleIsRead)
{
    const std::vector<KeywordExample> examples = keyword_examples(lines_of(slurp(docs / "drill-heads.md")));
    struct Want {
        int flags;   // 1 SORT DIST, 2 SINGLE, 4 USE_MIN_T, 8 STOCK
        std::wstring order;
        double dist;
    };
    const std::map<std::string, Want> wants = {
        {"SORT", {0, L"Sort", 0}},          {"SORT [VHA]", {0, L"VHA", 0}}, {"SORT DIST 20 [HVA]", {1, L"HVA", 20}},
        {"SINGLE", {2, L"", 0}},            {"USE_MIN_T", {4, L"", 0}},     {"STOCK SORT", {8, L"Sort", 0}},
    };
    ASSERT_EQ(examples.size(), wants.size());
    for (const KeywordExample& e : examples) {
        SCOPED_TRACE(e.text);
        ASSERT_EQ(e.section, "FIRSTLINE");
        ASSERT_TRUE(wants.count(e.text)) << "an example this test does not know";
        const Want& w = wants.at(e.text);
        DrillHeadDef d;
        ASSERT_TRUE(read_head_options(d, platform::from_utf8(e.text)));
        EXPECT_EQ(d.flags, w.flags);
        EXPECT_EQ(d.sort_order, w.order);
        EXPECT_EQ(d.sort_dist, w.dist);
    }
}

namespace {

// A comma-separated attribute value, ':' standing for a blank, one line each.
std::string attribute_lines(const DocBlock& b, const std::string& key)
{
    const auto it = b.attributes.find(key);
    if (it == b.attributes.end())
        return "";
    std::string lines;
    std::istringstream items(it->second);
    std::string item;
    while (std::getline(items, item, ',')) {
        for (char& ch : item)
            if (ch == ':')
                ch = ' ';
        lines += item + "\n";
    }
    return lines;
}

// Whether `part` stands in `whole` as consecutive records, code and data as written.
bool holds_run(const std::vector<Record>& whole, const std::vector<Record>& part)
{
    for (size_t i = 0; i + part.size() <= whole.size(); ++i) {
        size_t k = 0;
        while (k < part.size() && whole[i + k].code == part[k].code && whole[i + k].data == part[k].data)
            ++k;
        if (k == part.size())
            return true;
    }
    return false;
}

} // namespace

// Every record docs/nci-records.md quotes is as kmv reads or writes it: an
// "nci-in" block stands in the input file it names, an "nci-out" block in the
// KMV_OUT.NCI that `kmv post` writes for that file with the post named and the
// machine definition beside it (plus the block's MISC and OUTPUT lines).
TEST(DocsExamples, EveryNciRecordQuotedIsWhatKmvReadsAndWrites)
{
    namespace fs = std::filesystem;
    const std::vector<std::string> doc = lines_of(slurp(docs / "nci-records.md"));
    ASSERT_FALSE(doc.empty()) << docs;
    const fs::path root = fs::path(KMV_EXAMPLES).parent_path();
    const std::vector<DocBlock> in_blocks = fenced_blocks(doc, "nci-in");
    const std::vector<DocBlock> out_blocks = fenced_blocks(doc, "nci-out");
    ASSERT_GE(in_blocks.size(), 2u);
    ASSERT_GE(out_blocks.size(), 5u);

    // The records whose form is easiest to get wrong are each quoted at least once.
    std::set<int> quoted_codes;
    std::string keywords;
    for (const DocBlock& b : out_blocks) {
        for (const Record& r : records_of(b.text))
            quoted_codes.insert(r.code);
        keywords += attribute_lines(b, "output");
    }
    for (int code : {11, 1001, 1013, 1014, 1016, 1017, 20302}) {
        EXPECT_TRUE(quoted_codes.count(code)) << "no record " << code << " quoted";
    }
    for (const char* keyword : {"SIDEVECTOR", "DIRVECTOR", "DISTTOROTATEAXIS", "MINMAXCOORDS", "MOVEDIST",
                                "TOOLVECTOR", "ARCTYPE VIAPOINT"}) {
        EXPECT_NE(keywords.find(keyword), std::string::npos) << "no " << keyword << " record quoted";
    }

    for (const DocBlock& b : in_blocks) {
        SCOPED_TRACE("nci-records.md line " + std::to_string(b.line));
        const std::vector<Record> quoted = records_of(b.text);
        ASSERT_FALSE(quoted.empty());
        EXPECT_TRUE(holds_run(records_of(slurp(root / b.attributes.at("nci"))), quoted)) << b.text;
    }

    const fs::path dir = fs::temp_directory_path() / ("kmv_docs_nci_records_" + std::to_string(::getpid()));
    for (const DocBlock& b : out_blocks) {
        SCOPED_TRACE("nci-records.md line " + std::to_string(b.line));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The NCI file with its host data file, the post with its definition.
        const fs::path nci = root / b.attributes.at("nci"), pst = root / b.attributes.at("pst");
        fs::copy_file(nci, dir / nci.filename());
        fs::path host = nci;
        host.replace_extension(".host");
        if (fs::exists(host))
            fs::copy_file(host, dir / host.filename());
        fs::copy_file(pst, dir / pst.filename());
        fs::path kmv_file = pst;
        kmv_file.replace_extension(".kmv");
        std::string kmv = slurp(kmv_file);
        const size_t output = kmv.find("\nOUTPUT\n");
        ASSERT_NE(output, std::string::npos);
        const std::string misc = attribute_lines(b, "misc");
        if (!misc.empty())
            kmv.insert(output + 1, "MISC\n" + misc);
        kmv += attribute_lines(b, "output");   // the definition ends in its OUTPUT section
        spit(dir / kmv_file.filename(), kmv);

        const std::string cmd = std::string(KMV_CLI_PATH) + " post '" + (dir / nci.filename()).string() + "' '" +
                                (dir / pst.filename()).string() + "' '" + (dir / "out.nc").string() + "' --work '" +
                                dir.string() + "'";
        std::string said;
        ASSERT_EQ(run_command(cmd, dir, said), 0) << said;
        const std::vector<Record> quoted = records_of(b.text);
        ASSERT_FALSE(quoted.empty());
        EXPECT_TRUE(holds_run(records_of(slurp(dir / "KMV_OUT.NCI")), quoted)) << b.text;
    }
    fs::remove_all(dir);
}
