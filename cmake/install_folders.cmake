# Run by the install before it puts anything in place: records the folders it is about to make
# (those missing now on the way to each destination) beside its manifest, so the uninstall
# removes them once they are empty again and never a folder that was there before.
# Given CORVANDELIX_INSTALL_FOLDERS (the destinations under the prefix) and
# CORVANDELIX_INSTALL_LIST_DIR (the build folder, where cmake --install writes its manifest).
if(CMAKE_INSTALL_COMPONENT)
  set(list_file "${CORVANDELIX_INSTALL_LIST_DIR}/install_folders_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(list_file "${CORVANDELIX_INSTALL_LIST_DIR}/install_folders.txt")
endif()
# An install over an earlier one keeps what that one made and still stands.
set(made "")
if(EXISTS "${list_file}")
  file(STRINGS "${list_file}" earlier)
  foreach(folder IN LISTS earlier)
    if(IS_DIRECTORY "${folder}")
      list(APPEND made "${folder}")
    endif()
  endforeach()
endif()
foreach(destination IN LISTS CORVANDELIX_INSTALL_FOLDERS)
  set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}")
  while(NOT EXISTS "${folder}")
    list(APPEND made "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" text)
file(WRITE "${list_file}" "${text}\n")
