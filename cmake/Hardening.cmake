# Hardening of the programs as Debian builds its packages: stack protector, checked string and
# memory functions, and a read-only relocation table resolved at start (bindnow). The checked
# functions need the optimiser, and the sanitizers do their own checking.
option(TELVARA_HARDENING "Build with hardening flags" ON)
if(TELVARA_HARDENING)
    add_compile_options(-fstack-protector-strong)
    if(NOT TELVARA_SANITIZE)
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                            $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
