// The setup choice dialog and the progress window, driven as a user would:
// scripts of keys and clicks, and the host's queued answers.
#include "dialogs/CprgssDialog/CprgssDialog.h"
#include "dialogs/CsetDialog/CsetDialog.h"
#include "engine/kmv_main.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class ChoiceDialogTest : public EngineTest {
protected:
    ui::Script script;

    // A dialog of three setups; line 1 carries no description.
    static void fill(CsetDialog& d)
    {
        d.names = {L"Table", L"Head", L"Both"};
        d.descriptions = {L"rotary table\r\n", L""};
    }
};

int focus_id(const ui::Dialog& d) { return d.GetFocus() ? d.GetFocus()->id : 0; }

} // namespace

// How the dialog ends: the chosen flag, the index and the end code, by script.
TEST_F(ChoiceDialogTest, SetupDialogScripts)
{
    ui::UserScope scope(&script);
    struct Case {
        const char* what;
        int initial;
        std::vector<ui::Action> actions;
        int result, chosen, index;
    } cases[] = {
        {"enter twice", 1, {ui::press(ui::Key::Enter), ui::press(ui::Key::Enter)}, ui::IDOK, 1, 1},
        {"a double click", 0, {ui::double_click(CsetDialog::IDC_LIST, 2)}, ui::IDOK, 1, 2},
        {"escape after moving", 0, {ui::select(CsetDialog::IDC_LIST, 2), ui::press(ui::Key::Escape)}, ui::IDCANCEL, 0, 2},
        {"arrow keys, then OK", 0,
         {ui::press(ui::Key::Down), ui::press(ui::Key::Down), ui::press(ui::Key::Up), ui::click(ui::IDOK)}, ui::IDOK,
         1, 1},
        {"the close box", 2, {ui::close()}, ui::IDCANCEL, 0, 2},
        {"tab to OK, enter", 0, {ui::press(ui::Key::Tab), ui::press(ui::Key::Enter)}, ui::IDOK, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CsetDialog d;
        fill(d);
        d.index = c.initial;
        script.actions.assign(c.actions.begin(), c.actions.end());
        EXPECT_EQ(d.DoModal(), c.result);
        EXPECT_TRUE(script.actions.empty());
        EXPECT_EQ(d.chosen, c.chosen);
        EXPECT_EQ(d.index, c.index);
    }
    EXPECT_TRUE(script.refusals.empty());
    EXPECT_EQ(script.unanswered, 0);
}

// Enter in the list moves the focus to OK and leaves the dialog open; the
// description pane follows the selection and is empty where there is none.
TEST_F(ChoiceDialogTest, SetupDialogOnScreen)
{
    ui::UserScope scope(&script);
    CsetDialog d;
    fill(d);
    std::vector<std::wstring> panes;
    auto pane = [&](ui::Dialog&) { panes.push_back(d.pane.text); };
    script.then(ui::inspect([&](ui::Dialog&) {
              EXPECT_EQ(d.list.GetCurSel(), 0);   // no initial index: line 0
              EXPECT_EQ(focus_id(d), CsetDialog::IDC_LIST);
              EXPECT_EQ(d.list.GetCount(), 3);
              EXPECT_EQ(d.list.GetText(2), L"Both");
              const ui::Font calibri{L"Calibri (Body)", -11, 470, ui::DEFAULT_CHARSET, 0x30};
              EXPECT_EQ(d.list.font, calibri);
              EXPECT_EQ(d.pane.font, calibri);
              EXPECT_EQ(d.caption, L"Setup");
          }))
        .then(ui::inspect(pane))
        .then(ui::select(CsetDialog::IDC_LIST, 1))
        .then(ui::inspect(pane))
        .then(ui::select(CsetDialog::IDC_LIST, 2))
        .then(ui::inspect(pane))
        .then(ui::type(CsetDialog::IDC_DESCRIPTION, L"edited"))   // read-only: refused
        .then(ui::press(ui::Key::Enter))
        .then(ui::inspect([&](ui::Dialog&) {
            EXPECT_FALSE(d.ended());
            EXPECT_EQ(d.chosen, 0);
            EXPECT_EQ(focus_id(d), ui::IDOK);
        }))
        .then(ui::press(ui::Key::Enter));
    EXPECT_EQ(d.DoModal(), ui::IDOK);
    EXPECT_EQ(panes, (std::vector<std::wstring>{L"rotary table\r\n", L"", L""}));
    EXPECT_EQ(d.chosen, 1);
    EXPECT_EQ(d.index, 2);
    EXPECT_EQ(script.refusals, std::vector<std::wstring>{L"CsetDialog: type 1011 'edited'"});
}

// The caller may preselect beyond the listed names; an empty list opens with no
// line and OK returns line 0.
TEST_F(ChoiceDialogTest, InitialIndexIsClampedToTheList)
{
    ui::UserScope scope(&script);
    struct Case {
        int names, initial, shown;
    } cases[] = {{3, 7, 2}, {3, -4, 0}, {3, 1, 1}, {1, 3, 0}, {0, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial);
        CsetDialog d;
        for (int i = 0; i < c.names; ++i)
            d.names.push_back(L"n" + std::to_wstring(i));
        d.index = c.initial;
        int selected = -9;
        std::wstring pane = L"?";
        script.then(ui::inspect([&](ui::Dialog&) {
            selected = d.list.GetCurSel();
            pane = d.pane.text;
        }));
        script.then(ui::click(ui::IDOK));
        EXPECT_EQ(d.DoModal(), ui::IDOK);
        EXPECT_EQ(selected, c.shown);
        EXPECT_EQ(pane, L"");
        EXPECT_EQ(d.chosen, 1);
        EXPECT_EQ(d.index, std::max(c.shown, 0));
    }
}

// The host's answers: a line, -1 closes, -2 cannot be shown, a line beyond the
// list keeps the preselected one, none accepts it; each dialog is noted.
TEST_F(ChoiceDialogTest, HostAnswersTheDialog)
{
    struct Case {
        std::vector<int> choices;
        int result, chosen, index;
    } cases[] = {
        {{2}, ui::IDOK, 1, 2}, {{-1}, ui::IDCANCEL, 0, 1}, {{-2}, -1, 0, 1}, {{5}, ui::IDOK, 1, 1}, {{}, ui::IDOK, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choices.empty() ? 99 : c.choices[0]);
        host_.calls.clear();
        host_.unexpected.clear();
        host_.choices.assign(c.choices.begin(), c.choices.end());
        CsetDialog d;
        fill(d);
        d.index = 1;
        EXPECT_EQ(d.DoModal(), c.result);
        EXPECT_EQ(d.chosen, c.chosen);
        EXPECT_EQ(d.index, c.index);
        ASSERT_FALSE(host_.calls.empty());
        EXPECT_EQ(host_.calls[0].name, "CsetDialog");
        EXPECT_EQ(host_.calls[0].text, L"Table;Head;Both; initial=1");
        EXPECT_EQ(host_.count("CsetDialog.Refused"), 0);
    }
}

// OK (with the focus on it) and Cancel post WM_KMV_END with 1 and 2 and leave
// the window as it is; OK elsewhere moves the focus on. No close box.
TEST_F(ChoiceDialogTest, ProgressWindowButtonsOnlyPost)
{
    ui::UserScope scope(&script);
    CprgssDialog w;
    ASSERT_TRUE(w.Create(CprgssDialog::IDD));
    w.ShowWindow(ui::SW_SHOW);
    EXPECT_EQ(focus_id(w), ui::IDOK);   // the bars take no focus
    EXPECT_EQ(w.caption, L"KMV Progress");
    EXPECT_EQ(w.control(-1)->text, L"read");

    EXPECT_TRUE(w.apply(ui::press(ui::Key::Enter)));
    EXPECT_TRUE(w.apply(ui::click(ui::IDCANCEL)));
    EXPECT_TRUE(w.apply(ui::press(ui::Key::Escape)));
    EXPECT_FALSE(w.apply(ui::close()));
    w.SetFocus(w.cancel);
    w.OnCommand(ui::IDOK, ui::BN_CLICKED);   // OK while Cancel has the focus
    EXPECT_EQ(focus_id(w), ui::IDOK);
    EXPECT_TRUE(w.visible());
    EXPECT_FALSE(w.ended());

    std::vector<uintptr_t> posted;
    for (const ui::Message& m : ui::message_queue()) {
        EXPECT_EQ(m.message, 0x8028u);
        EXPECT_EQ(m.window, nullptr);
        posted.push_back(m.wparam);
    }
    EXPECT_EQ(posted, (std::vector<uintptr_t>{1, 2, 2}));
}

// The driver's window: created and shown only for an input larger than the
// threshold, bars set up (reverse only with machine simulation), hidden after
// the run, destroyed at the end, also when the run fails.
TEST_F(ChoiceDialogTest, ProgressWindowInARun)
{
    const std::string nci = "0\r\n0 0 0 50 -2 0\r\n1\r\n0 10 0 5 500 0\r\n1003\r\n\r\n";
    const std::string size = std::to_string(nci.size());
    host_.settings.machine_type = host::MACHINE_LATHE;
    host_.settings.apps_prefix = path("");
    write_file("part.nci", nci);
    write_file("post.pst", "# a post\n");
    host_.settings.post_args[0] = path("part.nci");
    host_.settings.post_args[1] = path("post.pst");
    host_.settings.post_args[2] = path("part.nc");
    auto texts = [&](const std::string& name) {
        std::vector<std::wstring> out;
        for (const auto& c : host_.calls)
            if (c.name == name)
                out.push_back(c.text);
        return out;
    };
    struct Case {
        std::string definition;
        bool window;
        std::wstring shown, hidden;
    } cases[] = {
        {"PROGRESS " + size + "\n", false, L"", L""},   // at the threshold: no window
        {"PROGRESS " + std::to_string(nci.size() - 1) + "\n", true, L"0/0/0", L"100/100/0"},
        {"PROGRESS 1\nMACHSIM= PST\n", true, L"0/0/0", L"100/100/100"},
        // The example's 3+2 operation beyond a narrow tilt limit fails the run:
        // the window still goes.
        {"PROGRESS 1\n", true, L"0/0/0", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definition);
        write_file("post.kmv", "LATHEOUTPUT\nOUTPUT\n" + c.definition);
        if (&c == &cases[3]) {
            const std::filesystem::path ex = KMV_EXAMPLES;
            host_.settings.machine_type = host::MACHINE_MILL;
            write_file("part.nci", read_path(ex / "table_table.nci"));
            write_file("post.kmv", "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT -10 10 0.001 0 0 0\n"
                                   "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT -99999 99999 0.001 0 0 0\nOUTPUT\n" +
                                   c.definition);
        }
        host_.calls.clear();
        program(false);
        if (!c.window) {
            EXPECT_EQ(host_.count("CprgssDialog.Create"), 0);
            continue;
        }
        EXPECT_EQ(texts("CprgssDialog.Create"), std::vector<std::wstring>{L"103"});
        EXPECT_EQ(texts("CprgssDialog.Show"), std::vector<std::wstring>{c.shown});
        EXPECT_EQ(host_.count("CprgssDialog.Hide"), 1);
        if (!c.hidden.empty()) {
            EXPECT_EQ(texts("CprgssDialog.Hide"), std::vector<std::wstring>{c.hidden});
        }
        EXPECT_EQ(host_.count("CprgssDialog.Destroy"), 1);
        if (&c == &cases[3]) {
            EXPECT_TRUE(last_run().failed);
        }
    }
}

// A tool command's loop starts without the progress window's stale OK or
// Cancel, which would end it at once; other messages stay.
TEST_F(ChoiceDialogTest, ToolCommandsDrainStaleEndMessages)
{
    for (auto command : {m_main_aggregate_check, m_main_convert_kmv_nci_prm}) {
        ui::post_thread_message(ui::WM_KMV_END, 1, 0);
        ui::post_thread_message(ui::WM_APP + 1, 0, 0);
        ui::post_thread_message(ui::WM_KMV_END, 2, 0);
        command();
        ASSERT_EQ(ui::message_queue().size(), 1u);
        EXPECT_EQ(ui::message_queue().front().message, ui::WM_APP + 1);
        ui::reset();
        ui::install_user(&dialog_user_);
    }
}

namespace {

// Runs `kmv post` in `dir` with its standard input on a terminal (a pty) that
// `typed` is written to; stdout and stderr go to out.txt. The exit code.
int run_on_terminal(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& typed)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    const std::string slave = ::ptsname(master);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int in = ::open(slave.c_str(), O_RDWR);
        const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::chdir(dir.c_str());
        ::setenv("TMPDIR", dir.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(KMV_CLI_PATH), const_cast<char*>("post")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KMV_CLI_PATH, argv.data());
        ::_exit(127);
    }
    if (!typed.empty() && ::write(master, typed.data(), typed.size()) < 0)
        return -1;
    int status = 0;
    // Read what the terminal echoes, so the child never blocks on a full pty.
    char buf[256];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        while (::read(master, buf, sizeof buf) > 0) {
        }
        ::usleep(10000);
    }
    ::close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// A COMBOMI choice list asked on the terminal has its own title, not the setup
// choice's.
TEST_F(ChoiceDialogTest, KmvPostTitlesAChoiceListOnATerminal)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.nci", dir_ / "part.nci");
    write_file("post.pst", "# a post\n");
    write_file("post.kmv", read_path(ex / "table_table.kmv") + "MISC\nCOMBOMI 3 \"low\" \"high\"\n");
    const std::vector<std::string> args{(dir_ / "part.nci").string(), (dir_ / "post.pst").string(),
                                        (dir_ / "part.nc").string()};
    EXPECT_EQ(run_on_terminal(dir_, args, "1\n"), 0) << read_file("out.txt");
    const std::string out = read_file("out.txt");
    EXPECT_NE(out.find("Choice list of misc integer 3:\n  0  low\n  1  high\nnumber"), std::string::npos) << out;
    EXPECT_EQ(out.find("Setup:"), std::string::npos) << out;
}

// The command asks on the terminal for a choice list no --choose answered: it
// lists the setups with their descriptions and takes the number typed; Enter
// alone keeps the preselected line. Without a terminal it asks nothing.
TEST_F(ChoiceDialogTest, KmvPostAsksForTheSetupOnATerminal)
{
    const std::filesystem::path ex = KMV_EXAMPLES;
    std::filesystem::copy_file(ex / "table_table.nci", dir_ / "part.nci");
    write_file("post.pst", "# a post\n");
    const std::string axes = "TILTING TABLE\nAXIS 1 0 0 0\nLIMIT -30 110 0.001 0 0 0\n"
                             "ROTATE TABLE\nAXIS 0 0 1 0\nLIMIT -99999 99999 0.001 0 0 0\n";
    write_file("post.kmv", "SETUP[1]ASK \"One\"\nSETUP_DESC \"first\"\n" + axes +
                               "SETUP[2]ASK \"Two\"\nSETUP_DESC \"second,\"\nSETUP_DESC \"two lines\"\n" + axes);
    const std::vector<std::string> args{(dir_ / "part.nci").string(), (dir_ / "post.pst").string(),
                                        (dir_ / "part.nc").string()};
    auto chosen_in_log = [&]() {
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator(dir_ / "KMV"))
            all += read_path(f.path());
        std::filesystem::remove_all(dir_ / "KMV");
        const size_t at = all.rfind("Chosen: ");
        return at == std::string::npos ? std::string() : all.substr(at, all.find('\r', at) - at);
    };
    struct Case {
        std::string typed;
        std::vector<std::string> extra;
        std::string chosen;
        bool asked;
    } cases[] = {
        {"1\n", {}, "Chosen: 1 [2] 'Two'", true},
        {"\n", {}, "Chosen: 0 [1] 'One'", true},
        {"7\n1\n", {}, "Chosen: 1 [2] 'Two'", true},   // out of range: asked again
        {"", {"--choose", "1"}, "Chosen: 1 [2] 'Two'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::vector<std::string> a = args;
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(run_on_terminal(dir_, a, c.typed), 0) << read_file("out.txt");
        const std::string out = read_file("out.txt");
        EXPECT_EQ(out.find("Setup:\n  0  One\n       first\n  1  Two\n       second,\n       two lines\nnumber") !=
                      std::string::npos,
                  c.asked)
            << out;
        EXPECT_EQ(chosen_in_log(), c.chosen);
    }

    // No terminal: nothing is asked, the preselected line is taken.
    const std::string cmd = "cd '" + dir_.string() + "' && TMPDIR='" + dir_.string() + "' " + KMV_CLI_PATH + " post " +
                            args[0] + " " + args[1] + " " + args[2] + " < /dev/null > out.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file("out.txt").find("number ("), std::string::npos);
    EXPECT_EQ(chosen_in_log(), "Chosen: 0 [1] 'One'");
}
