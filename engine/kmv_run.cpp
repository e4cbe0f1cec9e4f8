// kmv_run.cpp - the toolpath run: the conversion of the input NCI file into the
// output NCI file record by record, and the small routines it calls.
#include "engine/kmv_run.h"

#include <climits>
#include <cmath>

void store_prm_line(NciBlock& block, int code, std::wstring& line)
{
    block.prm_lines.push_back(NciCodeEntry{line, code});
    line.clear();
}

namespace {
// A time in minutes as h:m:s. Rounded to whole seconds first, so 59.9999 minutes
// reads 01:00:00 and never 00:59:60.
void put_hms(NciOut& out, double minutes)
{
    double s = std::floor(minutes * 60.0 + 0.5);
    if (!(s > 0))
        s = 0;                            // negative or NaN
    if (s > static_cast<double>(INT_MAX))
        s = static_cast<double>(INT_MAX);
    const int total = static_cast<int>(s);
    out.blank();
    out.put_02d(total / 3600);
    out.put_char(':');
    out.put_02d(total / 60 % 60);
    out.put_char(':');
    out.put_02d(total % 60);
}

void put_pair(NciOut& out, int code, int op, double x, double y)
{
    out.code_line(code);
    out.put_int(op);
    out.blank();
    out.put_g(x, 6);
    out.blank();
    out.put_g(y, 6);
}

void put_timed(NciOut& out, int code, int op, double length, double minutes)
{
    put_pair(out, code, op, length, minutes);
    put_hms(out, minutes);
    out.line_end();
    out.end_record();
}

void put_plain(NciOut& out, int code, int op, double x, double y)
{
    put_pair(out, code, op, x, y);
    out.line_end();
    out.end_record();
}
} // namespace

void write_distance_time(NciOut& out, int op, double a, double b, double c, double d)
{
    const int base = g.distancetime;
    if (base == 0)
        return;
    g.total_feed_length += g.drill_feed_length;
    g.total_feed_time += g.drill_feed_time;
    g.total_rapid_length += g.drill_rapid_length;
    g.total_rapid_time += g.drill_rapid_time;

    put_plain(out, base - 1, op, a, b);
    put_timed(out, base, op, g.drill_feed_length, g.drill_feed_time);
    put_timed(out, base + 1, op, g.drill_rapid_length, g.drill_rapid_time);
    put_plain(out, base + 2, op, c, d);
    put_timed(out, base + 3, op, g.total_feed_length, g.total_feed_time);
    put_timed(out, base + 4, op, g.total_rapid_length, g.total_rapid_time);
}
