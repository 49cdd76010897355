// Where the exported variables live. They are bound by the dynamic linker, not at link time: a host linked against
// the library reads and writes its own copies of them, made at its start from this module, so the library must use
// those. Any other foreign definition (a second copy of the library loaded earlier and globally, or a host that
// carries the library's objects itself) is not ours: such a binding is taken back to this module's own variable
// before any of its code runs, so that every copy keeps its own globals.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

struct Image
{
    uintptr_t base = 0;
    const ElfW(Phdr) * phdr = nullptr;
    ElfW(Half) phnum = 0;
    const char* name = "";
    const ElfW(Sym) * symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela) * rela = nullptr;
    size_t relaCount = 0;
};

uintptr_t Pointer(uintptr_t base, ElfW(Addr) value)
{
    // The dynamic linker has relocated the dynamic section of most objects, but not of every one.
    return value < base ? base + value : value;
}

void ReadDynamic(Image& image)
{
    for (ElfW(Half) i = 0; i < image.phnum; ++i) {
        if (image.phdr[i].p_type != PT_DYNAMIC)
            continue;
        size_t relaBytes = 0;
        const auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(image.base + image.phdr[i].p_vaddr);
        for (; dynamic->d_tag != DT_NULL; ++dynamic) {
            switch (dynamic->d_tag) {
            case DT_SYMTAB:
                image.symbols = reinterpret_cast<const ElfW(Sym)*>(Pointer(image.base, dynamic->d_un.d_ptr));
                break;
            case DT_STRTAB:
                image.strings = reinterpret_cast<const char*>(Pointer(image.base, dynamic->d_un.d_ptr));
                break;
            case DT_RELA:
                image.rela = reinterpret_cast<const ElfW(Rela)*>(Pointer(image.base, dynamic->d_un.d_ptr));
                break;
            case DT_RELASZ:
                relaBytes = dynamic->d_un.d_val;
                break;
            default:
                break;
            }
        }
        image.relaCount = relaBytes / sizeof(ElfW(Rela));
    }
}

struct Images
{
    uintptr_t own;
    Image self;
    Image main;
    bool haveSelf = false;
    bool haveMain = false;
};

int CollectImage(dl_phdr_info* info, size_t, void* data)
{
    auto& images = *static_cast<Images*>(data);
    Image image{info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, info->dlpi_name ? info->dlpi_name : ""};
    if (!images.haveMain) {
        // The first object is the program.
        images.main = image;
        images.haveMain = true;
    }
    for (ElfW(Half) i = 0; i < image.phnum; ++i) {
        const ElfW(Phdr)& segment = image.phdr[i];
        if (segment.p_type == PT_LOAD && images.own >= image.base + segment.p_vaddr &&
            images.own < image.base + segment.p_vaddr + segment.p_memsz) {
            images.self = image;
            images.haveSelf = true;
        }
    }
    return 0;
}

bool Contains(const Image& image, uintptr_t address)
{
    for (ElfW(Half) i = 0; i < image.phnum; ++i) {
        const ElfW(Phdr)& segment = image.phdr[i];
        if (segment.p_type == PT_LOAD && address >= image.base + segment.p_vaddr &&
            address < image.base + segment.p_vaddr + segment.p_memsz)
            return true;
    }
    return false;
}

bool HasCopyOf(const Image& program, const char* name)
{
    if (program.rela == nullptr || program.symbols == nullptr || program.strings == nullptr)
        return false;
    for (size_t i = 0; i < program.relaCount; ++i) {
        const ElfW(Rela)& rela = program.rela[i];
        if (ELF64_R_TYPE(rela.r_info) == R_X86_64_COPY &&
            std::strcmp(program.strings + program.symbols[ELF64_R_SYM(rela.r_info)].st_name, name) == 0)
            return true;
    }
    return false;
}

struct FirstDefinition
{
    const char* name;
    uintptr_t programBase;
    bool first = true;
    bool found = false;
    uintptr_t selfBase = 0;
    bool isSelf = false;
};

// The program's copy was filled from the first module after the program that defines the name.
int FindFirstDefinition(dl_phdr_info* info, size_t, void* data)
{
    auto& search = *static_cast<FirstDefinition*>(data);
    if (search.first || search.found) {
        search.first = false;
        return 0;
    }
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
        return 0;
    void* const handle = ::dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return 0;
    const auto address = reinterpret_cast<uintptr_t>(::dlsym(handle, search.name));
    ::dlclose(handle);
    Image image{info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, info->dlpi_name};
    if (address != 0 && Contains(image, address)) {
        search.found = true;
        search.isSelf = info->dlpi_addr == search.selfBase;
    }
    return 0;
}

bool IsOwnCopyInProgram(const Images& images, const char* name, uintptr_t bound)
{
    if (!Contains(images.main, bound) || !HasCopyOf(images.main, name))
        return false;
    FirstDefinition search{name, images.main.base};
    search.selfBase = images.self.base;
    ::dl_iterate_phdr(FindFirstDefinition, &search);
    return search.isSelf;
}

void WriteSlot(const Image& self, uintptr_t* slot, uintptr_t value)
{
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < self.phnum; ++i) {
        const ElfW(Phdr)& segment = self.phdr[i];
        const uintptr_t start = self.base + segment.p_vaddr;
        const auto at = reinterpret_cast<uintptr_t>(slot);
        if (segment.p_type != PT_GNU_RELRO || at < start || at >= start + segment.p_memsz)
            continue;
        // The read-only part after relocation: opened for this one write.
        void* const first = reinterpret_cast<void*>(at & ~(page - 1));
        if (::mprotect(first, page, PROT_READ | PROT_WRITE) != 0)
            return;
        *slot = value;
        ::mprotect(first, page, PROT_READ);
        return;
    }
    *slot = value;
}

__attribute__((constructor(101))) void BindOwnGlobals()
{
    static const char marker = 0;
    Images images{reinterpret_cast<uintptr_t>(&marker), {}, {}};
    ::dl_iterate_phdr(CollectImage, &images);
    if (!images.haveSelf || !images.haveMain || images.self.base == images.main.base)
        return;
    Image& self = images.self;
    ReadDynamic(self);
    ReadDynamic(images.main);
    if (self.rela == nullptr || self.symbols == nullptr || self.strings == nullptr)
        return;
    for (size_t i = 0; i < self.relaCount; ++i) {
        const ElfW(Rela)& rela = self.rela[i];
        // The code reaches exported variables through its GOT entries only; other relocations may point into
        // objects whose bytes are not ours to read.
        if (ELF64_R_TYPE(rela.r_info) != R_X86_64_GLOB_DAT)
            continue;
        const ElfW(Sym)& symbol = self.symbols[ELF64_R_SYM(rela.r_info)];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT || symbol.st_shndx == SHN_UNDEF)
            continue;
        auto* const slot = reinterpret_cast<uintptr_t*>(self.base + rela.r_offset);
        const uintptr_t own = self.base + symbol.st_value;
        const uintptr_t bound = *slot;
        if (bound == own || IsOwnCopyInProgram(images, self.strings + symbol.st_name, bound))
            continue;
        WriteSlot(self, slot, own);
    }
}

} // namespace
