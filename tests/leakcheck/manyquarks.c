/* Makes glib grow its quark table past its first block, as a GUI program with GStreamer does, and exits cleanly:
 * the block glib drops was allocated by its load-time constructor and must not be reported. */
#include <glib.h>
#include <stdio.h>

int main(void)
{
    char name[32];
    for (int i = 0; i < 3000; ++i) {
        snprintf(name, sizeof name, "norva-quark-%d", i);
        g_quark_from_string(name);
    }
    return 0;
}
