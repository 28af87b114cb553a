# Fails the build when the patch program image does not fit before its payload: cmake -DPROGRAM=...
# -DLIMIT=... -P check-program-size.cmake
file(SIZE "${PROGRAM}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${PROGRAM} is ${size} bytes, more than the payload offset ${LIMIT}")
endif()
