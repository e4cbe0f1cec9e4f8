// host.h - our stand-in for the CAM host.
//
// The engine asks the host for settings (units, NCI decimals, tolerances, folders),
// for message boxes and prompts, and for the post run. `Host` is that narrow
// interface. `DefaultHost` is configured from the command line or a host data file
// and never blocks on a terminal; `ScriptedHost` (tests) answers from queues filled
// in advance and records every call. The engine reaches the one in use through
// host::current().
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

// Message box styles and answers, with the values the system's texts rely on.
enum : unsigned {
    MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5,
    MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
    MB_TOPMOST = 0x40000, MB_SETFOREGROUND = 0x10000,
};
// Machine types of CurMachineIsOfType.
enum : int { MACHINE_MILL = 1, MACHINE_LATHE = 2 };

enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// The host's 3x3 matrix: three polymorphic point rows.
struct P3D {
    double x = 0, y = 0, z = 0;
    P3D() = default;
    P3D(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
    virtual ~P3D() = default;
};
struct Matrix33 {
    P3D row[3];
};

// The host's post settings (post_settings): the one member the engine touches.
struct PostSettings {
    // The post opens its NC file in the editor when it is done; a simulation run
    // through the post (MACHSIM PST) clears it, as the post then writes a .CL file.
    uint16_t edit_nc = 0;
};

// Values the host keeps as globals.
struct Settings {
    double tol = 0.0001;              // system tolerance
    double curve_chord_dev = 0.001;   // chord deviation of curves
    int n_places_nci = 4;             // decimals of NCI numbers
    bool metric = false;
    std::wstring apps_prefix;         // application folder (stands for the working folder)
    std::wstring post_command;        // command that posts an NCI file (post_command_words); empty = copy NCI to NC
    int current_version = 2100;
    int machine_type = 1;             // MACHINE_* of the current machine
    int gr_back_color = 0;            // background colour of the graphics window
    PostSettings post_settings;
    bool in_solidworks = false;       // the host runs inside SolidWorks

    // --- post run ---
    std::wstring post_args[3];        // NCI, post and NC file of the run (post_args)
    std::wstring post_exe_file;       // text of PostExeFile
    std::wstring post_proc_file;      // the current post file (PostProcFile)
    std::wstring nci_prefix;          // folder of NCI files (NCIPrefix)
    std::wstring nc_prefix;           // folder of NC files (NCPrefix)
    std::wstring nc_suffix = L".NC";  // extension of NC files (NCSuffix)
    // The host data files the settings were read from: files of the user's
    // that a run must not write over.
    std::vector<std::wstring> data_files;
};

// A post_args field holds this many characters (its terminator makes 256).
inline constexpr size_t POST_ARG_MAX = 255;

// One operation of the host's operation list, with what the engine copies from
// it. `source_id` 0: the operation is its own source.
struct Operation {
    int id = 0;
    int toolpath_type = 0;
    int source_id = 0;
    int tool_number = 0;
    double plane_values[3] = {0, 0, 0};   // tool-plane values the run takes into its block
    // rewind values: the first maximum needs both of its switches, the second one
    uint8_t rewind_switch[3] = {0, 0, 0};
    double rewind_value[2] = {0, 0};
    // lathe data
    int lathe_ints[2] = {0, 0};
    double lathe_real = 0;
    int lathe_angle_count = 0;            // above 0: the operation names a lathe tool angle
    double cycle[4] = {0, 0, 0, 0};       // lathe cycle values of the canned types
    int cycle_ints[2] = {0, 0};
    double cycle_real = 0;
    // the operation's ten misc integers and ten misc reals
    int32_t misc_ints[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double misc_reals[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // what the operation manager shows: its toolpath group, tool name, comment,
    // and two display flags (bold: drawn bold; grey: drawn greyed)
    int group_id = 0;
    std::wstring tool_name;
    std::wstring comment;
    uint8_t bold = 0, grey = 0;
    uint8_t dirty = 0;   // the operation must be regenerated
    int tool_plane_id = 0;           // tpln
    int construction_plane_id = 0;   // cpln
};

// One entity of the host's entity list (db_start), as far as the add-in reads it:
// a machine definition (kind 24) carries the machine type and, for sub-kind 9,
// whether a mill-turn machine's mill and lathe sides are defined apart; a machine
// entity (kind 22) closes the definitions of the machine it refers to.
enum : int { DB_MACHINE = 22, DB_MACHINE_DEF = 24 };
struct DbEntity {
    int kind = 0;
    int sub_kind = 0;
    int id = 0;                   // kind 22: the machine id a machine group refers to
    int type_value = 0;           // kind 24: machine type (0 mill .. 4 mill-turn)
    uint8_t separate_sides = 0;   // kind 24, sub-kind 9: 1 when mill and lathe are apart
};

// A group of the host's group list. The first group whose parent is 0 is the
// root machine group; `machine_id` ties it to its machine entity.
struct Group {
    int id = 0;
    int parent_id = 0;
    std::wstring name;
    int machine_id = 0;
};

// A lathe tool of the host's tool system (TlToolLathe), by slot, with the
// holder-style values the run takes into its block at the tool change and the
// answers of the auxiliary tool library about 3-D lathe tools.
struct LatheToolData {
    int slot = 0;
    uint16_t holder_style = 0;        // the holder style letter
    uint32_t kind = 0;                // 1..4 qualify the style; 50 and above: a 3-D lathe tool
    uint8_t vertical = 0, reversed = 0;
    int16_t flip1 = 0, y_sense = 0, flip2 = 0;
    bool inverted = false;            // GetIsToolInverted
    bool is_3d = false;               // Is3dLatheTool
    bool inverted_3d = false;         // Is3dLatheToolInverted
};

// One segment of a tool holder.
struct HolderSegment {
    double upper_diameter = 0, lower_diameter = 0, length = 0;
};

// A tool of the host's tool list; a tool without holder has none.
struct Tool {
    int number = 0;
    bool has_holder = false;
    std::vector<HolderSegment> holder;
};

// An entity association of the part (kind 12): type 107 holds the chuck, 106 an integer.
struct Association {
    int type = 0;
    int16_t count = 0;
    double frame[6] = {0, 0, 0, 0, 0, 0};
    double extra[2] = {0, 0};
    int value = 0;
};

// Pen modes of draw_to_3d_pt.
enum : int { DRAW_MOVE = 0, DRAW_LINE = 1 };

// One point drawn into the part's graphics (draw_to_3d_pt).
struct DrawnPoint {
    double x = 0, y = 0, z = 0;
    int mode = DRAW_MOVE;
    int color = 0;
};

// Attributes the host gives a stored entity (main_attrib: the current ones).
struct Attributes {
    int color = 0;
    int level = 1;
    int style = 0;
    int width = 1;
};

// An entity stored into the part (store_ent); kind 2 is a line from p1 to p2.
enum : int { ENTITY_LINE = 2 };
struct Entity {
    int kind = 0;
    double p1[3] = {0, 0, 0};
    double p2[3] = {0, 0, 0};
};

// One entity stored by store_ent, with the level and attributes it got.
struct StoredEntity {
    Entity entity;
    int level = 0;
    Attributes attributes;
};

// Geometry of the part that marks holes for a drill head: an arc associated with
// an operation (association kind 4), its centre already in world coordinates and
// the axis of the view it was drawn in; a line of the part.
struct PartArc {
    int operation_id = 0;
    double centre[3] = {0, 0, 0};
    double radius = 0;
    double sweep = 0;                 // radians; a full circle is 2 pi
    int view = 1;                     // construction view number
    double view_axis[3] = {0, 0, 1};  // world direction the view looks along
    int colour = 0;
    int level = 1;
};
struct PartLine {
    double p1[3] = {0, 0, 0};
    double p2[3] = {0, 0, 0};
    int colour = 0;
    int level = 1;
};

// An event of the host's event wait (MCEvent). A message posted to the thread
// comes as kind EVENT_MESSAGE with its wParam as value.
inline constexpr int EVENT_MESSAGE = 512;
struct Event {
    int kind = 0;
    intptr_t value = 0;
    void clean() { *this = Event{}; }   // CleanEvent
};
// What the event wait pumps while it waits: the add-in's windows and the
// thread's queue (the screen model's wait, installed by whoever runs a modeless
// dialog). 0 with an event; nonzero when none will come.
using EventPump = int (*)(Event& ev, int mask);
// Installs the pump; returns the one it replaces. nullptr: no events come.
EventPump set_event_pump(EventPump pump);

// The multi-select open-file dialog (GetOpenFileNameA), as far as the add-in
// fills it. Narrow text is in the ANSI code page.
enum : unsigned {
    OFN_ALLOWMULTISELECT = 0x200, OFN_PATHMUSTEXIST = 0x800, OFN_FILEMUSTEXIST = 0x1000, OFN_EXPLORER = 0x80000,
};
struct OpenFileName {
    std::string filter;        // description and pattern strings, each ending in '\0'
    int filter_index = 1;
    size_t max_file = 260;     // characters the result may take, its terminators included
    std::string initial_dir;   // empty: the dialog's own choice
    unsigned flags = 0;
    std::string file;          // the result, see Host::get_open_file_name
};

// A plane of the host (Plane): its axes as the rows of its matrix, its origin
// in world coordinates, the view number that names it, its type and work offset.
struct Plane {
    int id = 0;
    std::wstring name;
    Matrix33 matrix;
    double origin[3] = {0, 0, 0};
    int view_no = 0;
    int type = 0;
    int work_offset = -1;
};

// One record of the NCI data the host keeps for its operations (nci_manager),
// as far as the add-in reads it: the first integer of its data, and its point.
struct NciRecord {
    int operation_id = 0;
    int code = 0;
    int first_int = 0;
    double point[3] = {0, 0, 0};
};

// A solid primitive in the part (sld_new_primitive): kind 15 block, 17 cylinder,
// with its origin, three axes and parameters, as it now stands.
struct Solid {
    int id = 0;
    int kind = 0;
    std::wstring name;
    double origin[3] = {0, 0, 0};
    double axes[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    std::vector<double> values;
};

// One recorded call of a host function.
struct Call {
    std::string name;
    std::wstring text;
};

class Host {
public:
    virtual ~Host() = default;

    Settings settings;

    // A message box; returns one of the ID* answers.
    virtual int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) = 0;

    // Position of an operation in the main operation list (IndexByID); -1 when
    // the list does not hold it.
    virtual int64_t index_by_id(int operation_id);
    // Whether the current machine is of a MACHINE_* type (CurMachineIsOfType).
    virtual bool cur_machine_is_of_type(int type);

    // --- post run, files and prompts ---
    // Answers of the user, given in advance: `choices` answer number prompts and
    // choice lists in turn (n >= 0: that number or list position; -1: closed
    // without an answer; -2: a dialog that cannot be shown), `file_answers` the
    // file pickers (an empty path cancels).
    std::deque<int> choices;
    std::deque<std::wstring> file_answers;

    // Runs the post processor (run_post_exe_dll): the post command of the
    // settings with the NCI, post and NC paths, started once a file or a link at
    // the NC path is removed (a link's target stays; a folder there fails the
    // post); with none, the NCI file is copied to the NC path: a new file
    // replaces whatever stood there (a link is replaced, never written through),
    // and a copy cut short is removed. False when nothing was posted.
    virtual bool run_post_exe_dll(const std::wstring& post_dll, const std::wstring& nci, const std::wstring& post,
                                  const std::wstring& nc);
    // Why the last run_post_exe_dll posted nothing, when it knows better than
    // errno: how the post program ended, or why it could not be started.
    std::wstring post_failure;
    // An NC path that is a work file (KMV_OUT.NCI) whose lock the run holds:
    // the post writes it in place, so the lock stays on the file at the name.
    std::wstring nc_held;
    virtual bool file_exists(const std::wstring& path, bool quiet);
    virtual bool is_metric();
    // The temporary folder, ending in a separator (GetTempDirectory).
    virtual std::wstring temp_directory();
    // Number prompt (get_b_int): `answered` tells whether the user gave a number.
    virtual void get_b_int(const std::wstring& prompt, int low, int high, short& value, bool& answered);
    // Opens a file in the host's editor (edit_filename).
    virtual void edit_filename(const std::wstring& path, bool wait);
    // A file picker; false when it was cancelled.
    virtual bool file_dialog(bool open, const std::wstring& default_ext, const std::wstring& initial_name,
                             const std::wstring& filter, unsigned flags, std::wstring& chosen);
    // Answers of the multi-select open-file dialog, given in advance: the paths
    // chosen together (from one folder); an empty list cancels.
    std::deque<std::vector<std::wstring>> file_selections;
    // The open-file dialog (GetOpenFileNameA). Confirmed with one file, `file`
    // holds its full path; with several (OFN_ALLOWMULTISELECT) their folder and
    // then each name; every string ends in '\0' and one more '\0' ends the list.
    // False (and `file` empty) when cancelled, or when the selection does not
    // fit `max_file`.
    virtual bool get_open_file_name(OpenFileName& ofn);
    // The next answer for a choice dialog named `what`; false when none was given.
    virtual bool next_choice(const std::wstring& what, int& answer);
    // What a dialog showed and how it ended, for the record.
    virtual void note(const std::string& name, const std::wstring& text);
    // A line in the host's prompt area that asks for nothing (a run waiting).
    virtual void status_message(const std::wstring& text);
    // The host's event wait (get_event): shows `prompt`, then waits for an event
    // of the kinds in `mask` while the windows go on working. 0 with `ev`
    // filled; nonzero (`ev` cleared) when no event will come.
    virtual int get_event(const std::wstring& prompt, Event& ev, int mask);

protected:
    // Takes the next of `choices`; false when none is left.
    bool pop_choice(int& answer);

public:
    // The host's operations, tools and part associations (host data file or test).
    std::vector<Operation> operations;
    std::vector<Tool> tools;
    std::vector<Association> associations;
    std::vector<PartArc> arcs;
    std::vector<PartLine> lines;
    std::vector<LatheToolData> lathe_tools;
    std::vector<Group> groups;
    std::vector<DbEntity> db_entities;

    // The child groups of a group in the host's order (GetGroupChildren), and a
    // group by id (GroupByID; nullptr when there is none).
    virtual std::vector<Group> group_children(int group_id);
    virtual const Group* group_by_id(int group_id);
    // The operation entity of an id from the database (DatabaseRetrieve); false
    // when there is none.
    virtual bool database_retrieve(int operation_id, Operation& op);
    // Stores a changed operation entity (rewrite_ent_assoc) and puts it into the
    // operation list and the database (UpdateListAndDB).
    virtual void rewrite_ent_assoc(const Operation& op);
    virtual bool update_list_and_db(const Operation& op);
    // Whether the host runs inside SolidWorks (runningMastercamInSolidWorks).
    virtual bool running_in_solidworks();

    // Planes, the NCI data of the operations (in file order) and the solids of
    // the part.
    std::vector<Plane> planes;
    std::vector<NciRecord> nci;
    std::vector<Solid> solids;
    // Host calls that fail, by name: "sld_new_primitive", "rotate_silent",
    // "Planes.Add", "Convert" (Plane::Convert).
    std::set<std::string> failing;

    // The operation of an id (OpByID); false when there is none.
    virtual bool op_by_id(int operation_id, Operation& op);
    // Stores a changed operation (operation_manager, mode 2).
    virtual void store_operation(const Operation& op);
    // nci_manager: mode 2 reads the first record of the operation's NCI data,
    // mode 0 the record after the last one read; false when there is none.
    virtual bool nci_manager(int operation_id, int mode, NciRecord& rec);
    // A plane by id (GetPlanePtrByID; nullptr when none), the next free id of
    // a plane class (GetNextID), adding one (Planes.Add), the planes with the
    // same matrix, origin and work offset (Search), and Plane::Convert: an
    // operation's plane field becomes the plane.
    virtual const Plane* plane_by_id(int plane_id);
    virtual int next_plane_id(int plane_class);
    virtual bool add_plane(const Plane& plane);
    virtual std::vector<int> search_planes(const Plane& like);
    virtual bool convert_plane(const Plane& plane, int& plane_field);
    // A solid primitive in the part (sld_new_primitive); its entity id, 0 when
    // it could not be made.
    virtual int sld_new_primitive(int kind, const double origin[3], const double axes[3][3],
                                  const std::vector<double>& values, const std::wstring& name);
    // Turns a solid by `angle` degrees about the Z axis of the view `view_no`
    // through `centre` (rotate_silent); false when it could not.
    virtual bool rotate_silent(int solid, bool first, bool second, const double centre[3], double angle, int view_no);
    // Deletes an entity of the part (delete_ent).
    virtual void delete_ent(int entity);

    // list_manager: mode 0 fills `list` with the operation list, mode 1 releases it.
    virtual void list_manager(int mode, std::vector<Operation>& list);
    // operation_manager request 5: the source operation of `op`; 1 found, 0 failed.
    virtual int source_operation(const Operation& op, Operation& source);
    // The tool list: mode 0 fills `list`, mode 1 releases it.
    virtual void tool_manager(int mode, std::vector<Tool>& list);
    // The holder of a tool of that list; false when the tool has none.
    virtual bool holder_get_holder(const Tool& tool, std::vector<HolderSegment>& holder);
    // The tool system's lathe tool in `slot`; false when it has none.
    virtual bool lathe_tool(int slot, LatheToolData& tool);
    // The auxiliary tool library: the slot holds a 3-D lathe tool / that tool is inverted.
    virtual bool is_3d_lathe_tool(int slot);
    virtual bool is_3d_lathe_tool_inverted(int slot);
    // The entity associations of the part under `kind`, in database order.
    virtual std::vector<Association> entity_associations(int kind);
    // The arcs associated with an operation and every line of the part, in database order.
    virtual std::vector<PartArc> operation_arcs(int operation_id);
    virtual std::vector<PartLine> part_lines();
    // Marks a point of the part in `colour` (draw_3d_point). The default host draws nothing.
    virtual void draw_3d_point(double x, double y, double z, int colour);

    // Debug drawing into the part: moves the pen to the point (DRAW_MOVE) or draws
    // a line to it (DRAW_LINE) in `color`. The default host draws nothing.
    virtual void draw_to_3d_pt(double x, double y, double z, int mode, int color);

    // The attributes new entities get (main_attrib).
    Attributes main_attrib;
    // Stores an entity into the part on `level` (store_ent). The default host,
    // which has no part, stores nothing.
    virtual void store_ent(const Entity& entity, int level, const Attributes& attributes);

private:
    size_t nci_cursor_ = 0;   // nci_manager's position
    // nci_manager's index of each operation's first record, rebuilt when `nci`
    // is replaced, changes its size or misses: a check over many operations
    // stays linear.
    std::unordered_map<int, size_t> nci_first_;
    const NciRecord* nci_indexed_data_ = nullptr;
    size_t nci_indexed_size_ = 0;
    void index_nci();
    int next_entity_ = 1;     // id of the next entity made
};

// Matrix33::RotateAboutAxis: turns a plane's matrix about its own axis (0 X,
// 1 Y, 2 Z) by `angle` degrees, counterclockwise seen from the axis' tip;
// false for another axis or an angle that is not finite.
bool rotate_about_axis(Matrix33& m, int axis, double angle);

// The host in use: a default one until a test or the command installs its own.
Host& current();
// Installs `h` (not owned); nullptr returns to the default host.
void install(Host* h);

// Reads and answers nothing from a terminal: message boxes go to stderr and the
// run log and take their default answer.
class DefaultHost : public Host {
public:
    int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) override;

    void get_b_int(const std::wstring& prompt, int low, int high, short& value, bool& answered) override;
    void edit_filename(const std::wstring& path, bool wait) override;
    bool next_choice(const std::wstring& what, int& answer) override;
    void status_message(const std::wstring& text) override;

    // Reads "key = value" lines; returns an error text, empty when all went well.
    // With `unasked` (a file found rather than named), the command the run
    // executes and the application folder are not taken from it: their lines
    // are skipped and each is listed in `unasked`.
    std::wstring load_file(const std::wstring& path, std::vector<std::wstring>* unasked = nullptr);
    // Applies one setting by name; false for an unknown key or a bad value.
    bool set(const std::wstring& key, const std::wstring& value);
};

// Test host: every answer is queued in advance, every call is recorded, and a
// call with nothing queued is recorded in `unexpected` and takes the default.
class ScriptedHost : public Host {
public:
    std::deque<int> box_answers;
    std::vector<unsigned> box_styles;   // style of each message box, in order
    std::vector<Call> calls;
    std::vector<std::string> unexpected;

    int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) override;

    // Operation positions by id; an id not in the map has its position in
    // `operations`, or none (-1).
    std::map<int, int64_t> op_positions;
    int64_t index_by_id(int operation_id) override;
    bool cur_machine_is_of_type(int type) override;
    void list_manager(int mode, std::vector<Operation>& list) override;
    int source_operation(const Operation& op, Operation& source) override;
    void tool_manager(int mode, std::vector<Tool>& list) override;
    bool holder_get_holder(const Tool& tool, std::vector<HolderSegment>& holder) override;
    std::vector<Association> entity_associations(int kind) override;
    bool database_retrieve(int operation_id, Operation& op) override;
    void store_operation(const Operation& op) override;
    bool add_plane(const Plane& plane) override;
    bool convert_plane(const Plane& plane, int& plane_field) override;
    int sld_new_primitive(int kind, const double origin[3], const double axes[3][3], const std::vector<double>& values,
                          const std::wstring& name) override;
    bool rotate_silent(int solid, bool first, bool second, const double centre[3], double angle, int view_no) override;
    void delete_ent(int entity) override;
    void rewrite_ent_assoc(const Operation& op) override;
    bool update_list_and_db(const Operation& op) override;

    // Every point drawn, in order (not copied into `calls`).
    std::vector<DrawnPoint> drawn;
    void draw_to_3d_pt(double x, double y, double z, int mode, int color) override;

    // Every entity stored, in order (not copied into `calls`).
    std::vector<StoredEntity> stored;
    void store_ent(const Entity& entity, int level, const Attributes& attributes) override;

    bool run_post_exe_dll(const std::wstring& post_dll, const std::wstring& nci, const std::wstring& post,
                          const std::wstring& nc) override;
    bool file_exists(const std::wstring& path, bool quiet) override;
    bool is_metric() override;
    std::wstring temp_directory() override;
    void get_b_int(const std::wstring& prompt, int low, int high, short& value, bool& answered) override;
    void edit_filename(const std::wstring& path, bool wait) override;
    bool file_dialog(bool open, const std::wstring& default_ext, const std::wstring& initial_name,
                     const std::wstring& filter, unsigned flags, std::wstring& chosen) override;
    bool next_choice(const std::wstring& what, int& answer) override;
    void note(const std::string& name, const std::wstring& text) override;
    void status_message(const std::wstring& text) override;
    bool get_open_file_name(OpenFileName& ofn) override;

    // get_event answers these first, in order (the result and the event), then
    // waits through the pump.
    struct QueuedEvent {
        int result = 0;
        Event event;
    };
    std::deque<QueuedEvent> events;
    int get_event(const std::wstring& prompt, Event& ev, int mask) override;

    // Number of recorded calls of one host function.
    int count(const std::string& name) const;
};

// Where the default host copies its message boxes (the engine's run log).
void set_message_log(void (*sink)(const std::wstring& line));

// Default answer of a message box with this style (its first button, or the one
// a MB_DEFBUTTON bit names).
int default_answer(unsigned style);

// A message of the run (a box's text, a failure) as the terminal shows it: the
// run's names in it (its files, their folders, the work folder, the post
// command) escaped whole, line feeds included, so a name stays on its line;
// the message's own line feeds kept, each further line indented by two blanks,
// so nothing in it starts a line as the command's own lines do; every other
// control escaped.
std::wstring terminal_message(const std::wstring& text, const Settings& settings);

// Stores a file name into post_args[i]; a name longer than the field is refused
// (false), never cut.
bool set_post_arg(int i, const std::wstring& path);

// The words of a post command: the program, then its first arguments (the run
// adds NCI, POST and NC). A command naming an existing file is that one program;
// any other is split at blanks, quotes keeping blanks in a word. False for an
// unclosed quote, no word at all, or a program word with no name ('""').
bool post_command_words(const std::wstring& command, std::vector<std::wstring>& words);

} // namespace host
