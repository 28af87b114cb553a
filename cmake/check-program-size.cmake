# Fails the build when the patch program image does not fit before its payload: cmake -DPROGRAM=...
# -DLIMIT=... -P check-program-size.cmake. LIMIT is PATCH_PROGRAM_SIZE_LIMIT (patch_layout.h).
file(SIZE "${PROGRAM}" size)
if(size GREATER LIMIT)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR "${PROGRAM} is ${size} bytes, ${over} more than the ${LIMIT} a patch program "
                      "may take before its payload")
endif()
