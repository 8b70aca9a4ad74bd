# Writes OUTPUT, a C++ source defining the span SYMBOL (namespace quorvi) over the bytes of INPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "#include <span>\nnamespace quorvi {\nnamespace { const unsigned char data[] = {${bytes}}; }\nextern const std::span<const unsigned char> ${SYMBOL}(data, sizeof data);\n}\n")
