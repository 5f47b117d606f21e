import { Icon } from '../ui/icons';
import type { PlatformInfo } from './records';
import { noticesToShow } from './sidebar';

// The two permission notices at the top of Home. The report says false only where the system
// keeps tidewick out: here that is a session without X11, whose screen and pointer stay closed.
export function PermissionNotices({ info }: { info: PlatformInfo | null }) {
  const { screen, gesture } = noticesToShow(info);
  if (!info || (!screen && !gesture)) return null;
  return (
    <div className="notices">
      {screen && (
        <div className="notice" role="alert">
          <Icon name="shield" />
          <p>
            tidewick can't see your screen yet. It reads the screen through X11, which this session
            does not offer. Choose an X11 (Xorg) session at the login screen, then start{' '}
            <strong>tidewick</strong> again.
          </p>
        </div>
      )}
      {gesture && (
        <div className="notice" role="alert">
          <Icon name="mark" />
          <p>
            To mark with {info.gesture}, <strong>tidewick</strong> needs to see Ctrl and the mouse
            button anywhere on screen, which only an X11 session allows. Choose an X11 (Xorg)
            session at the login screen, then start tidewick again.
          </p>
        </div>
      )}
    </div>
  );
}
