// An ALSA capture device that stops working: it passes on its slave's
// samples for the number of frames its configuration names, then every read
// fails, as a microphone that is pulled out in the middle of a take.
//
//     pcm_type.zqfail { lib "/path/to/this.so" }
//     pcm.failing { type zqfail slave.pcm "..." frames 5512 }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cstring>

namespace {

struct Failing {
    snd_pcm_extplug_t ext{};
    long left = 0;
};

snd_pcm_sframes_t Transfer(snd_pcm_extplug_t* ext, const snd_pcm_channel_area_t* dst,
                           snd_pcm_uframes_t dstOffset, const snd_pcm_channel_area_t* src,
                           snd_pcm_uframes_t srcOffset, snd_pcm_uframes_t size) {
    auto* f = static_cast<Failing*>(ext->private_data);
    if (f->left <= 0)
        return -ENODEV;
    if (static_cast<long>(size) > f->left)
        size = static_cast<snd_pcm_uframes_t>(f->left);
    snd_pcm_areas_copy(dst, dstOffset, src, srcOffset, ext->channels, size, ext->format);
    f->left -= static_cast<long>(size);
    return static_cast<snd_pcm_sframes_t>(size);
}

int Close(snd_pcm_extplug_t* ext) {
    delete static_cast<Failing*>(ext->private_data);
    return 0;
}

const snd_pcm_extplug_callback_t Callbacks = [] {
    snd_pcm_extplug_callback_t c{};
    c.transfer = Transfer;
    c.close = Close;
    return c;
}();

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(zqfail) {
    snd_config_t* slave = nullptr;
    long frames = 0;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
            continue;
        if (!std::strcmp(id, "slave"))
            slave = n;
        else if (!std::strcmp(id, "frames"))
            snd_config_get_integer(n, &frames);
        else
            return -EINVAL;
    }
    if (!slave)
        return -EINVAL;
    auto* f = new Failing;
    f->left = frames;
    f->ext.version = SND_PCM_EXTPLUG_VERSION;
    f->ext.name = "zqfail";
    f->ext.callback = &Callbacks;
    f->ext.private_data = f;
    int err = snd_pcm_extplug_create(&f->ext, name, root, slave, stream, mode);
    if (err < 0) {
        delete f;
        return err;
    }
    *pcmp = f->ext.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(zqfail);
}
