import { useState } from 'react';
import { invoke } from '../../../bridge';
import { Button, ComingSoon } from '../ui/ui';

// Settings are still to come; the Help section already replays the tour of the first start.
export function SettingsPage() {
  const [error, setError] = useState<string | null>(null);
  const replay = () => {
    setError(null);
    invoke('tour_show').catch((failure: string) => setError(failure));
  };
  return (
    <div className="settings-page">
      <ComingSoon title="Settings" icon="settings" />
      <section className="home-section settings-section">
        <h2 className="section-title">Help</h2>
        <div className="settings-card">
          <div className="settings-row">
            <div className="settings-row-text">
              <div className="settings-row-title">Replay onboarding</div>
              <div className="settings-row-detail">
                The short tour from the first start: marking, asking, the notch and every shortcut.
              </div>
            </div>
            <Button onClick={replay}>Replay</Button>
          </div>
        </div>
        {error && <p className="card-error">{error}</p>}
      </section>
    </div>
  );
}
