// A qemu-user plugin that counts the guest instructions a program executes
// and writes the count to qemu's log (-d plugin, -D file) at its end. It adds
// each translated block's length every time the block runs, inline, so the
// count costs no call per block.
//
// Debian ships qemu-user with plugin support but neither the plugin header
// nor its sample plugins, so the few entry points used are declared here as
// the plugin interface of its QEMU 7.2 (interface version 1) defines them.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define GENKWX_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {
using qemu_plugin_id_t = std::uint64_t;
struct qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*cb)(qemu_plugin_id_t, qemu_plugin_tb*));
std::size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb* tb, qemu_plugin_op op, void* ptr,
                                              std::uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*cb)(qemu_plugin_id_t, void*),
                                    void* userdata);
void qemu_plugin_outs(const char* string);

GENKWX_PLUGIN_EXPORT int qemu_plugin_version = 1;
GENKWX_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t* info, int argc,
                                             char** argv);
}

namespace {

// One counter: the programs counted have one thread.
std::uint64_t executed = 0;

void on_translation(qemu_plugin_id_t, qemu_plugin_tb* tb) {
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                             qemu_plugin_tb_n_insns(tb));
}

void on_exit(qemu_plugin_id_t, void*) {
    char line[64];
    std::snprintf(line, sizeof line, "instructions %llu\n", static_cast<unsigned long long>(executed));
    qemu_plugin_outs(line);
}

}  // namespace

int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*, int, char**) {
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
    qemu_plugin_register_atexit_cb(id, on_exit, nullptr);
    return 0;
}
