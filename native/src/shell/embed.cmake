# Turns a text file into a header holding it as one string constant.
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#pragma once\ninline constexpr const char ${NAME}[] = R\"__trelvix__(${text})__trelvix__\";\n")
