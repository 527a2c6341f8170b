#include "EncoderErrorText.h"

QString EncoderErrorText::fromOutput(const QString &output) {
    const int banner = output.indexOf(QLatin1String("libpostproc"));
    if (banner > 0) {
        const int lineEnd = output.indexOf(QLatin1Char('\n'), banner);
        if (lineEnd >= 0)
            return output.mid(lineEnd + 1);
    }
    return output;
}
