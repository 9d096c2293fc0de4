# How the AddressSanitizer build links its executables. That build exists to run the tests, and every test is a
# process of its own (one per test, as a display cannot change within a GTK process), so what each process pays
# before main() and at exit is paid some two thousand times per run:
# - -no-pie: a position-independent executable has its millions of pointers into the sanitizers' static check data
#   (every check's source location and type) relocated at each start, a write to every page of a data segment of
#   tens of megabytes. A fixed-address executable carries them resolved. (The release build stays
#   position-independent.)
# - --as-needed: an executable records only the shared libraries it calls into, so a test of the shell does not load
#   and relocate the desktop toolkit's and the web engine's libraries just because a facility it links can use them.
# Neither changes what a sanitizer checks: the same code is compiled the same way.
include_guard(GLOBAL)

if(CVII_SANITIZERS MATCHES "(^|,)address(,|$)")
    add_link_options(-no-pie LINKER:--as-needed)
endif()
