// The other LZH tools the tests and benchmarks read our archives with: jlha found under either
// of its names, and unar's command line.
#pragma once

#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace testing_support {

// The command that runs jlha, the Java LZH archiver: "jlha", or "lha" where the alternatives
// point that name at it; empty when neither is. Told apart by its usage, which it prints when
// run without arguments and which opens with "jLHA".
inline std::string FindJlha() {
  for (const char* name : {"jlha", "lha"}) {
    if (!HaveProgram(name)) continue;
    const Program usage{{name}, ".", {}, {}, std::nullopt, true};
    if (RunProgram(usage).out.rfind("jLHA", 0) == 0) return name;
  }
  return "";
}

// The command that packs `files` (in `folder`) into `archive` at `method` with jlha's library,
// which writes -lh1- to -lh7- (its own command line only -lh5- to -lh7-): a few lines of Java
// written into `folder`, run by the Java launcher from source. Empty where the library or Java
// is missing.
inline std::vector<std::string> JlhaLibraryPack(const std::string& folder,
                                                const std::string& method,
                                                const std::string& archive,
                                                const std::vector<std::string>& files) {
  static const char* const kJar = "/usr/share/java/jlha.jar";
  if (!HaveProgram("java") || ::access(kJar, R_OK) != 0) return {};
  static const char* const kSource = R"(import jp.gr.java_conf.dangan.util.lha.*;
import java.io.*;
import java.nio.file.*;
public class Pack {
  public static void main(String[] a) throws Exception {
    try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(a[1]))) {
      for (int i = 2; i < a.length; i++) {
        LhaHeader h = new LhaHeader(a[i]);
        h.setCompressMethod(a[0]);
        out.putNextEntry(h);
        out.write(Files.readAllBytes(Paths.get(a[i])));
        out.closeEntry();
      }
    }
  }
}
)";
  WriteFile(std::filesystem::path(folder) / "Pack.java", kSource);
  std::vector<std::string> argv{"java", "-cp", kJar, "Pack.java", method, archive};
  argv.insert(argv.end(), files.begin(), files.end());
  return argv;
}

// The command line of unar extracting `archive` into a folder of our choosing, as it is (no
// folder of its own, no archive inside unpacked).
inline std::vector<std::string> UnarExtract(const std::string& archive, const std::string& into) {
  return {"unar", "-q", "-f", "-D", "-nr", "-o", into, archive};
}

}  // namespace testing_support
