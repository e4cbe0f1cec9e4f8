import re
def edit(p, old, new, count=1):
    s=open(p).read()
    assert old in s, (p, old[:60])
    s=s.replace(old,new,count)
    open(p,'w').write(s)

# state: block bytes and the turned setup's angle
edit('engine/kmv_state.h', """    uint8_t rotate_limits_on = 0;
""", """    uint8_t rotate_limits_on = 0;
    double third_angle = 0;          // a copy turned about its third axis (id -1): by this angle
""")
edit('engine/kmv_state.h', """    // --- option bytes ---
    uint8_t mirrored = 0;""", """    // --- third-axis positioning ---
    int family = 0;                  // the setup family (key / 10) of the operation's setup
    uint8_t aggr_select = 0;         // SHAFT: the aggregate matrix's third row is the spindle
    uint8_t rotate_free = 0;         // the chosen position lies along the rotate axis

    // --- option bytes ---
    uint8_t mirrored = 0;""")

# pending: the stand-ins go
edit('engine/kmv_run_pending.h', """// --- third-axis positioning (kmv_third) ---
int third_axis(NciBlock& block, Vec3 tool_vector, AxisAngles& out, uint32_t path, uint32_t& axis_class, Vec3 point);
uint32_t third_as_setup(NciBlock& block, Vec3 tool_vector, AxisAngles& out, uint32_t& axis_class);

""", "")
s=open('engine/kmv_run_pending.cpp').read()
i=s.index('int third_axis(NciBlock& b')
j=s.index('\n}\n', s.index('uint32_t third_as_setup(NciBlock& b'))+3
s=s[:i]+s[j:].lstrip('\n')
open('engine/kmv_run_pending.cpp','w').write(s)

# the run: the stand-ins' callers take the real header; start angles on the turned machine
for p in ['engine/kmv_run_ops.cpp', 'engine/kmv_run.cpp', 'engine/kmv_drill.cpp']:
    edit(p, '#include "engine/kmv_sets.h"\n', '#include "engine/kmv_sets.h"\n#include "engine/kmv_third.h"\n') if '#include "engine/kmv_sets.h"\n' in open(p).read() else edit(p, '#include "engine/kmv_scan.h"\n', '#include "engine/kmv_scan.h"\n#include "engine/kmv_third.h"\n')

edit('engine/kmv_run_ops.cpp', """    const Vec3 none;
    if (current_setup.third_indices != 0) {
        uint32_t cls = static_cast<uint32_t>(c.axis_class);
        if (g.set_mode & 0x10000)
            c.result |= static_cast<int>(third_as_setup(b, tool, b.angles, cls));
        else
            c.result |= third_axis(b, tool, b.angles, static_cast<uint32_t>(c.path), cls, b.position);
        c.axis_class = static_cast<int>(cls);
    }""", """    const Vec3 none;
    SetupRecord unturned;
    bool turned = false;
    if (current_setup.third_indices != 0) {
        uint32_t cls = static_cast<uint32_t>(c.axis_class);
        if (g.set_mode & 0x10000) {
            c.result |= static_cast<int>(third_as_setup(b, tool, b.angles, cls));
        } else {
            c.result |= third_axis(b, tool, b.angles, static_cast<uint32_t>(c.path), cls, b.position);
            // Tilt and rotate go with the third angle: they are solved on the
            // machine turned to it (a search that leaves it turned is kept).
            if (current_setup.id >= 0) {
                unturned = current_setup;
                turn_setup_to_third(unturned, b.angles.third);
                turned = true;
            }
        }
        c.axis_class = static_cast<int>(cls);
    }""")
edit('engine/kmv_run_ops.cpp', """    g.limits += static_cast<int>(warnings);
    g.rotate_limits += static_cast<int>(warnings);
    b.tool_vector = tool;
    calc_matrices(""", """    g.limits += static_cast<int>(warnings);
    g.rotate_limits += static_cast<int>(warnings);
    if (turned)
        current_setup = unturned;
    b.tool_vector = tool;
    calc_matrices(""")

edit('engine/kmv_run.cpp', """    const SetupRecord& s = current_setup;
    Vec3 t1, t2;
    rotate_about_axis(t1, v, s.direction[1], -c.block.angles.rotate);
    rotate_about_axis(t2, t1, s.direction[0], -c.block.angles.tilt);
    const double d = dot_vec3(s.tool0, t2);
    Vec3 cr;
    cross_vec3(s.tool0, t2, cr);
    double third;
    if (d < -1)
        third = 180;
    else if (d > 1)
        third = 0;
    else if (dot_vec3(cr, s.direction[0]) < 0)
        third = std::acos(d) * RAD_TO_DEG;
    else
        third = 360 - std::acos(d) * RAD_TO_DEG;
    c.block.angles.third = third;""", """    const double third =
        shaft_third_angle(v, c.block.angles.tilt, c.block.angles.rotate, current_setup, current_setup);
    c.block.angles.third = third;""")

s=open('engine/kmv_run_pending.cpp').read()
i=s.index('void current_setup_angles(double)')
j=s.index('\n}\n', i)+3
s=s[:i]+s[j:].lstrip('\n')
open('engine/kmv_run_pending.cpp','w').write(s)
