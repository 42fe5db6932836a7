// Loading plug-in libraries and running their entry routine.
#include <filesystem>
#include <set>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "host/host_internal.h"

namespace tarnhost {

namespace {

// Belongs to the process and not to a Host, so a later Host still sees which files an earlier one
// loaded.
std::set<std::string>& LoadedFiles() {
    static std::set<std::string> files;
    return files;
}

std::string ModuleError() {
#if defined(_WIN32)
    return "error " + std::to_string(GetLastError());
#else
    // dlerror clears its message as it returns it, so a second call would give null.
    const char* e = dlerror();
    return e ? e : "unknown error";
#endif
}

}  // namespace

// The result stays owned by plugins_. Success means the entry routine ran; class records refused
// meanwhile show up only in Problems().
const PluginInfo* Host::Load(const std::string& path, std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(PathOf(path), ec)) {
        if (error) *error = path + ": no such plug-in file";
        return nullptr;
    }
    auto info = std::make_unique<PluginInfo>();
    info->path = path;
    info->loadedPath = path;
    // A library already loaded in this process holds another host's state:
    // load a fresh copy of the file instead.
    const std::string canonical = Utf8Of(std::filesystem::weakly_canonical(PathOf(path), ec));
    // The path is compared in canonical form, so two spellings of one file count as the same.
    // Opening the same file again would give back the library already in memory, with its old
    // globals.
    if (LoadedFiles().count(canonical)) {
        static int copies = 0;
        const auto name = Utf8Of(PathOf(path).filename());
#if defined(_WIN32)
        const long pid = static_cast<long>(GetCurrentProcessId());
#else
        const long pid = static_cast<long>(getpid());
#endif
        // The process id keeps concurrent processes apart and the counter keeps copies within one
        // process apart: the first copy in process 4242 is "tarn-4242-1-" plus the file name.
        const auto copy = std::filesystem::temp_directory_path() /
                          PathOf("tarn-" + std::to_string(pid) + "-" + std::to_string(++copies) + "-" + name);
        if (!std::filesystem::copy_file(PathOf(path), copy, std::filesystem::copy_options::overwrite_existing, ec)) {
            if (error) *error = path + ": cannot make a fresh copy: " + ec.message();
            return nullptr;
        }
        info->loadedPath = Utf8Of(copy);
    } else {
        // Noted before the load is tried, so a file that fails to load is also copied on the next
        // attempt.
        LoadedFiles().insert(canonical);
    }
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(PathOf(info->loadedPath).c_str());
    if (!module) {
        if (error) *error = path + ": not a loadable library (" + ModuleError() + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<tarn::REALPluginMainFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain")));
    info->module = module;
    // Windows will not delete a library that is in use, so the copy is left for ~Host, which frees
    // the modules first.
    if (info->loadedPath != path) tempFiles_.push_back(info->loadedPath);
#else
    // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
    // one plug-in's symbols from satisfying another's.
    void* module = dlopen(info->loadedPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // An open library stays mapped after its file is unlinked. Removing it before the check below
    // also covers a failed load.
    if (info->loadedPath != path) std::filesystem::remove(PathOf(info->loadedPath), ec);
    if (!module) {
        if (error) *error = path + ": not a loadable library (" + ModuleError() + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<tarn::REALPluginMainFn>(dlsym(module, "REALPluginMain"));
    info->module = module;
#endif
    if (!entry) {
        if (error) *error = path + ": not a plug-in (no REALPluginMain export)";
        return nullptr;
    }
    // Stays valid when plugins_ grows, since only the unique_ptr moves.
    PluginInfo* raw = info.get();
    plugins_.push_back(std::move(info));
    // Set just around the entry call, so that RegisterRecord credits the classes registered during
    // it to this library.
    loading_ = raw;
    entry(&Resolver);
    loading_ = nullptr;
    return raw;
}

// A class record handed over by the library loading, if any; a refused one
// is a problem.
void Host::RegisterRecord(ClassDefinition* r) {
    std::string why;
    const ClassInfo* cls = classes_.Register(r, loading_, version, instancePreamble, &why);
    if (!cls) {
        const std::string who = loading_ ? loading_->path + ": " : std::string();
        // The record may be null or nameless here, so the name is added only when there is one.
        const std::string name = r && r->name ? std::string(" \"") + r->name + "\"" : std::string();
        Problem(who + "class record" + name + " refused: " + why);
        return;
    }
    if (loading_) loading_->classes.push_back(cls);
}

bool Host::LoadDefaults(const std::string& folder, std::string* error) {
#if defined(_WIN32)
    const char* suffix = ".dll";
#else
    const char* suffix = ".so";
#endif
    // The superclass library comes first, ahead of the plug-ins that build on it. The first
    // failure ends the loop, and libraries loaded before it stay loaded.
    for (const char* name : {"TarnFilterBase", "TarnChannels", "TarnMD5"}) {
        const std::string path = Utf8Of(PathOf(folder) / (std::string(name) + suffix));
        if (!Load(path, error)) return false;
    }
    return true;
}

std::string ExecutableFolder() {
#if defined(_WIN32)
    // Long enough for any path Windows hands out; a longer one is cut and
    // then names no folder with plug-ins in it.
    std::wstring buffer(32768, L'\0');
    // The count leaves out the terminating null, so the resize cuts the buffer to the path alone.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(n);
    return Utf8Of(std::filesystem::path(buffer).parent_path());
#else
    std::error_code ec;
    // With an error code passed, an unreadable link gives an empty path instead of an exception.
    return Utf8Of(std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
#endif
}

}  // namespace tarnhost
