# Hardening of the optimised builds (Release, RelWithDebInfo, so also the package): checked libc
# calls, stack canaries, position-independent executables and relocations made read-only at start.
# The fortified calls need optimisation, so Debug builds (the sanitizers) go without.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(qv_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
add_compile_options($<${qv_optimised}:-D_FORTIFY_SOURCE=2> $<${qv_optimised}:-fstack-protector-strong>)
add_link_options($<${qv_optimised}:LINKER:-z,relro,-z,now>)
