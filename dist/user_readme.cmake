# Writes the README for the installed programs: the project README's title, its first paragraph
# after the commands at its top, and its sections from the first one up to "## Windows". What
# it leaves out is for those who work on the source tree (its scripts, the Windows build, the
# layout), which an installation does not hold.
#   cmake -DINPUT=README.md -DOUTPUT=README.md -P user_readme.cmake
file(READ ${INPUT} text)
string(FIND "${text}" "```\n\n" commands_end)
string(FIND "${text}" "\n## " sections_begin)
string(FIND "${text}" "\n## Windows\n" sections_end)
if(commands_end EQUAL -1 OR sections_begin EQUAL -1 OR sections_end EQUAL -1
    OR sections_end LESS sections_begin)
  message(FATAL_ERROR "${INPUT}: no commands block, no section or no \"## Windows\" section")
endif()
math(EXPR intro_begin "${commands_end} + 5")
string(SUBSTRING "${text}" ${intro_begin} -1 intro)
string(FIND "${intro}" "\n\n" intro_length)
string(SUBSTRING "${intro}" 0 ${intro_length} intro)
math(EXPR sections_length "${sections_end} - ${sections_begin}")
string(SUBSTRING "${text}" ${sections_begin} ${sections_length} sections)
file(WRITE ${OUTPUT} "# norvex4\n\n${intro}\n${sections}\n")
