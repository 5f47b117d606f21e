// Traffic signal at a kerb: the steel pole on its base, the yellow signal head with red, amber
// and green lamps under their black visors, the pedestrian signal with its red hand and green
// walking man, and the grey controller cabinet beside the pole.
window.twhqPack('traffic_signal', (THREE, tw, kit) => {
  const root = new THREE.Group();
  const mat = kit.materials();
  const { mesh, box, cyl, rod } = kit;
  const part = kit.parts(root);
  const poleMat = mat('#5c6168', 0.45, 0.5);
  const yellow = mat('#e3b521', 0.45);
  const black = mat('#1a1b1e', 0.5);
  const lamp = (color, on) => mat(color, 0.25, 0, { emissive: color, emissiveIntensity: on ? 1.6 : 0.25 });

  // Pole: a round post on a square foot, with the bracket arms the heads hang from.
  const poleH = 4.2;
  part(
    'pole',
    box(0.6, 0.12, 0.6, mat('#8a8d92', 0.8), 0, 0.06, 0),
    cyl(0.09, 0.11, poleH, poleMat, 0, poleH / 2 + 0.12, 0, 18),
    cyl(0.1, 0.1, 0.04, poleMat, 0, poleH + 0.14, 0, 18),
    box(0.16, 0.1, 0.3, poleMat, 0, poleH - 0.5, 0.2),
    box(0.16, 0.1, 0.3, poleMat, 0, poleH - 1.5, 0.2),
    box(0.3, 0.08, 0.14, poleMat, 0.2, 1.9, 0),
  );

  // Housing: the signal head in front of the pole, with a black backboard around it.
  const hx = 0;
  const hz = 0.45;
  const hy = poleH - 1.0;
  const lampY = [0.45, 0, -0.45].map((d) => hy + d);
  const housing = part(
    'housing',
    box(0.46, 1.4, 0.32, yellow, hx, hy, hz),
    box(0.8, 1.72, 0.03, black, hx, hy, hz - 0.17),
  );
  for (const y of lampY) housing.add(mesh(new THREE.TorusGeometry(0.155, 0.025, 8, 28), black, hx, y, hz + 0.165));
  const lens = (name, color, on, y) =>
    part(
      name,
      mesh(new THREE.SphereGeometry(0.42, 28, 10, 0, Math.PI * 2, 0, 0.37).rotateX(Math.PI / 2), lamp(color, on), hx, y, hz + 0.16 - 0.42 * Math.cos(0.37) + 0.02),
      mesh(new THREE.CircleGeometry(0.15, 28), lamp(color, on), hx, y, hz + 0.163),
    );
  lens('red_light', '#ff3b2f', true, lampY[0]);
  lens('amber_light', '#ffae1a', false, lampY[1]);
  lens('green_light', '#2fe36a', false, lampY[2]);
  // Visors: a half tube hood over each lamp, open underneath.
  const visors = part('visors');
  for (const y of lampY)
    visors.add(mesh(new THREE.CylinderGeometry(0.19, 0.19, 0.3, 24, 1, true, -Math.PI / 2, Math.PI).rotateX(Math.PI / 2), mat('#1a1b1e', 0.5, 0, { side: THREE.DoubleSide }), hx, y, hz + 0.31));

  // Pedestrian signal: a smaller black box on the side of the pole, the red hand lit above the
  // dark walking man.
  const px = 0.42;
  const py = 1.9;
  const glowRed = lamp('#ff4a30', true);
  const dimGreen = lamp('#39e07a', false);
  const ped = part(
    'pedestrian_signal',
    box(0.4, 0.8, 0.3, black, px, py, 0.05),
    box(0.3, 0.3, 0.02, mat('#2a0c08', 0.4), px, py + 0.18, 0.2),
    box(0.3, 0.3, 0.02, mat('#08200f', 0.4), px, py - 0.18, 0.2),
    box(0.34, 0.03, 0.14, black, px, py + 0.35, 0.26),
  );
  // The hand: a palm and four fingers; the walker: head, body and striding legs and arms.
  ped.add(box(0.12, 0.11, 0.01, glowRed, px, py + 0.14, 0.212));
  for (let i = 0; i < 4; i++) ped.add(box(0.022, 0.08, 0.01, glowRed, px - 0.045 + i * 0.03, py + 0.23, 0.212));
  ped.add(box(0.024, 0.07, 0.01, glowRed, px + 0.08, py + 0.16, 0.212).rotateZ(-0.6));
  ped.add(mesh(new THREE.CircleGeometry(0.025, 12), dimGreen, px, py - 0.07, 0.212));
  ped.add(box(0.035, 0.1, 0.01, dimGreen, px, py - 0.15, 0.212));
  for (const s of [-1, 1]) {
    ped.add(box(0.022, 0.11, 0.01, dimGreen, px + s * 0.03, py - 0.25, 0.212).rotateZ(s * 0.4));
    ped.add(box(0.018, 0.09, 0.01, dimGreen, px + s * 0.035, py - 0.14, 0.212).rotateZ(s * 0.6));
  }

  // Control box: the roadside cabinet with its door, vents and the conduit to the pole.
  const cx = -0.95;
  const grey = mat('#9ea4a9', 0.5, 0.2);
  part(
    'control_box',
    box(0.8, 0.2, 0.55, mat('#8a8d92', 0.8), cx, 0.1, 0),
    box(0.7, 1.2, 0.45, grey, cx, 0.8, 0),
    box(0.76, 0.06, 0.5, grey, cx, 1.43, 0),
    box(0.6, 1.05, 0.02, mat('#b0b5ba', 0.5, 0.2), cx, 0.8, 0.235),
    box(0.04, 0.14, 0.03, black, cx + 0.22, 0.85, 0.255),
    box(0.4, 0.03, 0.01, black, cx, 1.15, 0.248),
    box(0.4, 0.03, 0.01, black, cx, 1.09, 0.248),
    box(0.4, 0.03, 0.01, black, cx, 1.03, 0.248),
    rod([cx + 0.35, 0.35, 0], [-0.08, 0.35, 0], 0.035, black),
  );

  kit.merge(root);

  return kit.center(root);
});
