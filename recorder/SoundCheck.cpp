/*
 * Decides, before a recording starts, which of the chosen sound sources cannot be opened, what
 * sound is left without them, and what to ask the user. missing() classifies the gap, without()
 * turns the mode and that gap into the reduced mode, and question() gives the matching text, which
 * names the loopback source where it is meant.
 */
#include "recorder/SoundCheck.h"

#include "platform/AudioLoopback.h"

SoundCheck::Missing SoundCheck::missing(AudioMode mode, const MicrophoneSearch &listing,
                                        bool systemSoundSource) {
    if (mode == AudioMode::None)
        return Missing::Nothing;
    // Without a server neither source can be opened, whatever was found earlier.
    if (!listing.soundServer)
        return Missing::SoundServer;
    // Both and Microphone are the modes that need a microphone from the listing.
    const bool wantsMicrophone = mode == AudioMode::Microphone || mode == AudioMode::Both;
    // Either answer will do: the server may be asked through a pactl that
    // is not installed, and the listing may predate a source made since.
    const bool noMicrophone = wantsMicrophone && listing.device.isEmpty();
    // System sound counts as missing only when neither the caller's flag nor the listing reports
    // the source.
    const bool noSystemSound =
        recordsSystemSound(mode) && !systemSoundSource && !listing.systemSoundSource;
    // The combined case is tested first so that one question covers both gaps.
    if (noMicrophone && noSystemSound)
        return Missing::MicrophoneAndSystemSound;
    if (noMicrophone)
        return Missing::Microphone;
    if (noSystemSound)
        return Missing::SystemSound;
    return Missing::Nothing;
}

AudioMode SoundCheck::without(AudioMode mode, Missing missing) {
    switch (missing) {
    case Missing::Nothing:
        return mode;
    case Missing::Microphone:
        // For example, Both without a microphone leaves System, while System is returned
        // unchanged.
        return mode == AudioMode::Both         ? AudioMode::System
               : mode == AudioMode::Microphone ? AudioMode::None
                                               : mode;
    case Missing::SystemSound:
        return mode == AudioMode::Both     ? AudioMode::Microphone
               : mode == AudioMode::System ? AudioMode::None
                                           : mode;
    case Missing::MicrophoneAndSystemSound:
    // Without a server, or without both sources, no sound is left whatever the mode.
    case Missing::SoundServer:
        return AudioMode::None;
    }
    // Reached only for a value outside the enumerators.
    return AudioMode::None;
}

QString SoundCheck::question(Missing missing) {
    const QString source = AudioLoopback::deviceName();
    switch (missing) {
    case Missing::Nothing:
        return QString();
    case Missing::Microphone:
        return QStringLiteral("未找到麦克风，无法录制麦克风声音。\n"
                              "是否仍然录制（不录麦克风声音）？");
    case Missing::SystemSound:
        return QStringLiteral("未找到系统声音的录制源 ") + source +
               QStringLiteral("，无法录制系统声音。\n是否仍然录制（不录系统声音）？");
    case Missing::MicrophoneAndSystemSound:
        return QStringLiteral("未找到麦克风，也未找到系统声音的录制源 ") + source +
               QStringLiteral("，无法录制声音。\n是否仍然录制（没有声音）？");
    case Missing::SoundServer:
        return QStringLiteral("无法连接声音服务（PulseAudio 或 PipeWire），无法录制声音。\n"
                              "是否仍然录制（没有声音）？");
    }
    return QString();
}
