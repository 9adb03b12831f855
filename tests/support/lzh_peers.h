// The other LZH tools the tests and benchmarks read our archives with: jlha found under either
// of its names, and unar's command line.
#pragma once

#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <optional>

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

// One archive for JlhaLibraryPack: its method, its header level (the library's own choice
// when unset) and its path.
struct JlhaLibraryArchive {
  std::string method;
  std::string archive;
  std::optional<int> level = std::nullopt;
};

// The command that packs `files` (in `folder`) into each of `archives` with jlha's library,
// which writes -lh1- to -lh7-, -lzs- and -lz5- (its own command line only -lh5- to -lh7-),
// storing with -lh0- what does not get smaller: a few lines of Java written into `folder`, run
// by the Java launcher from source once for all the archives, as it starts slowly. Empty where
// the library or Java is missing.
inline std::vector<std::string> JlhaLibraryPack(const std::string& folder,
                                                const std::vector<JlhaLibraryArchive>& archives,
                                                const std::vector<std::string>& files) {
  static const char* const kJar = "/usr/share/java/jlha.jar";
  if (!HaveProgram("java") || ::access(kJar, R_OK) != 0) return {};
  // The arguments: the count of files, the files, then method, level ("" for the library's)
  // and archive for each archive.
  static const char* const kSource = R"(import jp.gr.java_conf.dangan.util.lha.*;
import java.io.*;
import java.nio.file.*;
public class Pack {
  public static void main(String[] a) throws Exception {
    int files = Integer.parseInt(a[0]);
    for (int j = files + 1; j + 2 < a.length; j += 3) {
      try (LhaOutputStream out = new LhaOutputStream(new FileOutputStream(a[j + 2]))) {
        for (int i = 1; i <= files; i++) {
          LhaHeader h = new LhaHeader(a[i]);
          h.setCompressMethod(a[j]);
          if (!a[j + 1].isEmpty()) h.setHeaderLevel(Integer.parseInt(a[j + 1]));
          out.putNextEntry(h);
          out.write(Files.readAllBytes(Paths.get(a[i])));
          out.closeEntry();
        }
      }
    }
  }
}
)";
  WriteFile(std::filesystem::path(folder) / "Pack.java", kSource);
  std::vector<std::string> argv{"java", "-cp", kJar, "Pack.java", std::to_string(files.size())};
  argv.insert(argv.end(), files.begin(), files.end());
  for (const auto& a : archives) {
    argv.insert(argv.end(),
                {a.method, a.level ? std::to_string(*a.level) : std::string(), a.archive});
  }
  return argv;
}

// The same for an archive of each of `methods` at the library's own header level, named for
// its method in `into` ("-lh2-" + `extension`).
inline std::vector<std::string> JlhaLibraryPack(const std::string& folder,
                                                const std::vector<std::string>& methods,
                                                const std::filesystem::path& into,
                                                const std::string& extension,
                                                const std::vector<std::string>& files) {
  std::vector<JlhaLibraryArchive> archives;
  for (const std::string& method : methods)
    archives.push_back({method, (into / (method + extension)).string()});
  return JlhaLibraryPack(folder, archives, files);
}

// The command line of unar extracting `archive` into a folder of our choosing, as it is (no
// folder of its own, no archive inside unpacked).
inline std::vector<std::string> UnarExtract(const std::string& archive, const std::string& into) {
  return {"unar", "-q", "-f", "-D", "-nr", "-o", into, archive};
}

}  // namespace testing_support
