// The compositor engine module. Defines the one global QZ: the vocabulary
// tables the show stores indexes and keys into, the show accessors, and the
// engine factory. Nothing here touches the DOM or WebGL at load time.
var QZ = (function () {
  'use strict';

  // Generators: key -> {n label, f GLSL body}. Table order is the order the
  // add-clip dialog, the library and the thumbnails use.
  const GENS = {
    plasma: { n: 'Plasma', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);vec2 Q=4.*P;float t=uT;
float v=sin(Q.x+t)+sin(1.3*Q.y+1.2*t)+sin(2.*length(Q)-2.*t)+sin(.7*(Q.x+Q.y)+.6*t);
o=vec4(hs(pal(.22*v+.03*t)*(.65+.6*uBass),TAU*uHue),1.);}` },
    tunel: { n: 'Túnel', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float r=length(P),th=atan(P.y,P.x);
float z=.3/max(r,.001)+1.5*uT;
float s=.35+.65*step(.5,fract(2.*z))*(.5+.5*step(.5,fract(12.*th/TAU+.2*uT)));
o=vec4(hs(pal(.08*z)*s*smoothstep(0.,.35,r)*(.75+uBass),TAU*uHue),1.);}` },
    retro: { n: 'Atardecer retro', f: `void main(){
vec3 sky=mix(vec3(.04,0.,.12),vec3(.55,.05,.45),smoothstep(.3,1.,uv.y));
float d=length((uv-vec2(.5,.6))*vec2(uAspect,1.));
float disc=smoothstep(.2,.195,d);
disc*=mix(step(.5,fract(40.*uv.y)),1.,smoothstep(.45,.6,uv.y));
vec3 sc=mix(vec3(1.,.15,.55),vec3(1.,.85,.2),smoothstep(.4,.8,uv.y));
vec3 c=mix(sky,sc*(1.+.5*uBass),disc)+sc*.22*smoothstep(.45,0.,d)*(1.-disc);
if(uv.y<.42){float y=.42-uv.y;float z=.12/y;
vec2 G=vec2((uv.x-.5)*uAspect*z*2.,z+1.5*uT);vec2 f=abs(fract(G)-.5);float w=min(.45,.03*z);
float line=smoothstep(w,0.,min(f.x,f.y))*smoothstep(0.,.06,y);
c=mix(vec3(.02,0.,.06),vec3(0.,.85,1.)*(1.+uBass),line)+vec3(.6,.1,.5)*smoothstep(.12,0.,y)*.5;}
o=vec4(hs(c,TAU*uHue),1.);}` },
    estrellas: { n: 'Hiperespacio', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);vec3 c=vec3(0.);
for(int i=0;i<5;i++){float fi=float(i);float d=fract(.2*fi+.15*uT);vec2 Q=P*mix(24.,.6,d)+7.3*fi;
vec2 id=floor(Q),f=fract(Q)-.5;float h=h21(id);vec2 w=vec2(h,fract(13.*h))-.5;
c+=.018/length(f-.6*w)*smoothstep(1.,.8,d)*d*pal(h);}
o=vec4(hs(c*(1.+1.2*uBass),TAU*uHue),1.);}` },
    flor: { n: 'Caleidoflor', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float r=length(P);
float a=atan(P.y,P.x)+.1*uT;a=mod(a,TAU/8.);a=abs(a-TAU/16.);vec2 Q=6.*r*vec2(cos(a),sin(a));
float v=sin(3.*Q.x+uT)+sin(4.*Q.y-1.3*uT)+sin(10.*r-2.*uT);
o=vec4(hs(pal(.2*v+r)*smoothstep(1.2,0.,r)*(.8+uBass),TAU*uHue),1.);}` },
    anillos: { n: 'Anillos al ritmo', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float r=length(P);
float ring=smoothstep(.6,1.,sin(28.*r-5.*uT));float k=(1.-uBeat)*(1.-uBeat);
vec3 c=pal(.8*r+.08*uT)*ring*(.35+.9*k+.6*uBass)+vec3(1.)*smoothstep(.08+.1*k,0.,r)*.8;
o=vec4(hs(c,TAU*uHue),1.);}` },
    barras: { n: 'Ecualizador', f: `void main(){float i=min(floor(32.*uv.x),31.);float v=uSpec[int(i)];float f=fract(32.*uv.x);
float y=2.*abs(uv.y-.5);float bar=step(y,.95*v+.02)*step(.12,f)*step(f,.88);
o=vec4(hs(pal(i/32.+.05*uT)*bar*(.6+.6*y/(v+.01)),TAU*uHue),1.);}` },
    flash: { n: 'Flash al ritmo', f: `void main(){float b=1.-uBeat;float k=b*b*b*b*b;
o=vec4(pal(uHue+.9)*k+vec3(k*k),1.);}` },
    color: { n: 'Color sólido', f: `void main(){o=vec4(hs(vec3(1.,.12,.45),TAU*uHue)*(.8+.4*uBass),1.);}` },
    degradado: { n: 'Degradado', f: `void main(){float x=.6*uv.x+.4*uv.y+.12*uT;o=vec4(hs(pal(.7*x),TAU*uHue),1.);}` },
    espiral: { n: 'Espiral', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float r=length(P),th=atan(P.y,P.x);
float v=smoothstep(-.2,.2,sin(6.*th+30.*r-5.*uT));
o=vec4(hs(pal(r+.1*uT)*v*(.7+uBass),TAU*uHue),1.);}` },
    lluvia: { n: 'Lluvia digital', f: `void main(){float c=floor(60.*uv.x*uAspect/1.78);float g=34.*uv.y;
float h=h21(vec2(c,1.));float y=fract(g/34.+uT*(.25+.6*h)+h);
float lit=step(.35,h21(vec2(c,floor(g)+floor(8.*uT))));float e=1.-y;
vec3 col=vec3(.1,1.,.45)*e*e*e*e*e*lit*(1.+uBass)+vec3(.8)*step(y,.03)*lit;
o=vec4(hs(col,TAU*uHue),1.);}` },
    burbujas: { n: 'Burbujas', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float v=0.;
for(int i=0;i<7;i++){float fi=float(i);
vec2 q=vec2(.7*sin(uT*(.3+.07*fi)+2.1*fi),.4*cos(uT*(.4+.05*fi)+1.3*fi));
v+=(.035+.02*uBass)/length(P-q);}
o=vec4(hs(pal(.35*v+.05*uT)*smoothstep(.35,1.1,v),TAU*uHue),1.);}` },
    laser: { n: 'Rayos láser', f: `void main(){vec2 Q=(uv-vec2(.5,0.))*vec2(uAspect,1.);float a=atan(Q.x,Q.y);vec3 c=vec3(0.);
for(int i=0;i<6;i++){float fi=float(i);float b=1.1*sin(uT*(.6+.11*fi)+1.7*fi);
c+=pal(fi/6.+.03*uT)*(.004+.006*uBass)/(abs(a-b)+.004);}
o=vec4(hs(c,TAU*uHue),1.);}` },
    fuego: { n: 'Fuego', f: `float N(vec2 q){vec2 i=floor(q),f=fract(q);vec2 w=f*f*(3.-2.*f);
return mix(mix(h21(i),h21(i+vec2(1.,0.)),w.x),mix(h21(i+vec2(0.,1.)),h21(i+vec2(1.,1.)),w.x),w.y);}
void main(){vec2 Q=uv*vec2(5.*uAspect,4.);float v=0.,am=.55;
for(int i=0;i<4;i++){v+=am*N(Q-vec2(0.,uT*(1.4+.5*float(i))));Q*=2.;am*=.5;}
float h=clamp(1.9*v-1.6*uv.y+.25*uBass,0.,1.);
o=vec4(hs(vec3(1.6*h,1.1*h*h,h*h*h*h),TAU*uHue),1.);}` },
    confeti: { n: 'Confeti', f: `void main(){vec3 c=vec3(0.);
for(int i=0;i<3;i++){float fi=float(i);vec2 Q=uv*vec2(uAspect,1.)*(9.+5.*fi);Q.y+=uT*(2.+fi);
vec2 id=floor(Q),f=fract(Q)-.5;float h=h21(id+17.*fi);float a=uT*(2.+4.*h)+6.*h;
vec2 d=f-(vec2(h,fract(9.*h))-.5)*.4;float ca=cos(a),sa=sin(a);vec2 R=vec2(d.x*ca+d.y*sa,-d.x*sa+d.y*ca);
float piece=step(abs(R.x),.14)*step(abs(R.y),.07)*step(.6,fract(5.*h));c=mix(c,pal(3.*h),piece);}
o=vec4(hs(c,TAU*uHue),dot(c,c)>=.01?1.:0.);}` },
  };

  // Effects: key -> {n label, d category, f GLSL body, lab amount label,
  // p extra parameters [key, label, default]}. `none` has no body and never
  // stands in a list.
  const FX = {
    none: { n: 'Ninguno' },
    hue: { n: 'Cambio de color', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);o=vec4(hs(c.rgb,uAmt*TAU),c.a);}` },
    kal: { n: 'Caleidoscopio', d: 'Distorsión', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);
float n=floor(2.+10.*uAmt),s=TAU/n;float a=mod(atan(P.y,P.x)+.2*uT,s);a=abs(a-s*.5);
vec2 q=length(P)*vec2(cos(a),sin(a));q=vec2(q.x/uAspect,q.y)+.5;q=1.-abs(1.-mod(q,2.));
o=texture(uTex,q);}` },
    mir: { n: 'Espejo', d: 'Distorsión', f: `void main(){vec2 q=uv;if(q.x>.5)q.x=1.-q.x;if(uAmt>.5&&q.y>.5)q.y=1.-q.y;
o=texture(uTex,q);}` },
    pix: { n: 'Pixelar', d: 'Estilo', f: `void main(){float n=mix(160.,8.,uAmt);vec2 g=vec2(n*uAspect,n);
o=texture(uTex,(floor(uv*g)+.5)/g);}` },
    rgb: { n: 'Separación RGB', d: 'Estilo', f: `void main(){float d=.04*uAmt;vec4 c=texture(uTex,uv);
o=vec4(texture(uTex,uv+vec2(d,0.)).r,c.g,texture(uTex,uv-vec2(d,0.)).b,c.a);}` },
    inv: { n: 'Invertir', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);o=vec4(mix(c.rgb,1.-c.rgb,uAmt),c.a);}` },
    strobe: { n: 'Estrobo', d: 'Ritmo', f: `void main(){float k=exp2(floor(3.*uAmt));
o=fract(uBeat*k)<.5?texture(uTex,uv):vec4(0.);}` },
    zoom: { n: 'Zoom al golpe', d: 'Ritmo', f: `void main(){float b=1.-uBeat;float s=1.+.35*uAmt*b*b*b+.2*uAmt*uBass;
o=texture(uTex,(uv-.5)/s+.5);}` },
    wave: { n: 'Ondas', d: 'Distorsión', f: `void main(){
o=texture(uTex,uv+vec2(sin(18.*uv.y+3.*uT),cos(14.*uv.x+2.*uT))*.03*uAmt);}` },
    glow: { n: 'Resplandor', d: 'Estilo', f: `void main(){vec4 c=texture(uTex,uv);vec3 g=vec3(0.);
for(int i=0;i<8;i++){float a=float(i)*TAU/8.;g+=texture(uTex,uv+vec2(cos(a)/uAspect,sin(a))*.012).rgb;}
o=vec4(c.rgb+g/8.*uAmt*1.5,c.a);}` },
    bn: { n: 'Blanco y negro', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);
o=vec4(mix(c.rgb,vec3(dot(c.rgb,vec3(.299,.587,.114))),uAmt),c.a);}` },
    bri: { n: 'Brillo', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);o=vec4(c.rgb*2.*uAmt,c.a);}` },
    con: { n: 'Contraste', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);
o=vec4(clamp((c.rgb-.5)*3.*uAmt+.5,0.,1.),c.a);}` },
    sat: { n: 'Saturación', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);
o=vec4(clamp(mix(vec3(dot(c.rgb,vec3(.299,.587,.114))),c.rgb,3.*uAmt),0.,1.),c.a);}` },
    tinte: { n: 'Tinte', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);
o=vec4(pal(uAmt)*dot(c.rgb,vec3(.299,.587,.114))*1.5,c.a);}` },
    post: { n: 'Posterizar', d: 'Color', f: `void main(){vec4 c=texture(uTex,uv);float n=floor(mix(16.,2.,uAmt));
o=vec4(floor(c.rgb*n+.5)/n,c.a);}` },
    negro: { n: 'Quitar negro', d: 'Recorte', f: `void main(){vec4 c=texture(uTex,uv);
o=vec4(c.rgb,c.a*smoothstep(.8*uAmt,.8*uAmt+.15,max(c.r,max(c.g,c.b))));}` },
    verde: { n: 'Quitar verde', d: 'Recorte', f: `void main(){vec4 c=texture(uTex,uv);float m=max(c.r,c.b);float k=c.g-m;
o=vec4(c.r,min(c.g,m+.05),c.b,c.a*(1.-smoothstep(.45-.43*uAmt,.55-.43*uAmt,k)));}` },
    blur: { n: 'Desenfoque', d: 'Estilo', f: `void main(){vec4 s=vec4(0.);
for(int k=0;k<24;k++){float fk=float(k);float r=sqrt((fk+.5)/24.)*.045*uAmt,a=2.39996*fk;
s+=texture(uTex,uv+vec2(cos(a)/uAspect,sin(a))*r);}
o=s/24.;}` },
    bordes: { n: 'Bordes', d: 'Estilo', f: `void main(){vec2 d=vec2(.0022/uAspect,.0022);vec4 c=texture(uTex,uv);
vec3 e=abs(texture(uTex,uv+vec2(d.x,0.)).rgb-texture(uTex,uv-vec2(d.x,0.)).rgb)
+abs(texture(uTex,uv+vec2(0.,d.y)).rgb-texture(uTex,uv-vec2(0.,d.y)).rgb);
o=vec4(mix(c.rgb,2.*e,uAmt),c.a);}` },
    lineas: { n: 'Líneas de TV', d: 'Estilo', f: `void main(){vec4 c=texture(uTex,uv);float s=.5+.5*sin(900.*uv.y+6.*uT);
o=vec4(c.rgb*(1.-.8*uAmt*s),c.a);}` },
    vin: { n: 'Viñeta', d: 'Estilo', f: `void main(){vec4 c=texture(uTex,uv);float r=1.414*length(uv-.5);
o=vec4(c.rgb*(1.-uAmt*smoothstep(.25,1.,r)),c.a);}` },
    grano: { n: 'Grano', d: 'Estilo', f: `void main(){vec4 c=texture(uTex,uv);float n=h21(913.*uv+fract(13.*uT))-.5;
o=vec4(clamp(c.rgb+n*uAmt,0.,1.),c.a);}` },
    glitch: { n: 'Glitch', d: 'Estilo', f: `void main(){float row=floor(24.*uv.y),s=floor(12.*uT);float h=h21(vec2(row,s));
float off=step(1.-.6*uAmt,h)*(h21(vec2(s,row))-.5)*.25*uAmt;vec2 q=vec2(fract(uv.x+off),uv.y);
vec4 c=texture(uTex,q);o=vec4(texture(uTex,q+vec2(.3*off,0.)).r,c.gba);}` },
    torb: { n: 'Torbellino', d: 'Distorsión', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);
float m=max(0.,1.-1.4*length(P));float w=6.*uAmt*m*m;float cw=cos(w),sw=sin(w);
P=vec2(P.x*cw-P.y*sw,P.x*sw+P.y*cw);o=texture(uTex,vec2(P.x/uAspect,P.y)+.5);}` },
    abom: { n: 'Abombar', d: 'Distorsión', f: `void main(){vec2 Q=uv-.5;
o=texture(uTex,Q*(1.-.9*uAmt*(.5-dot(Q,Q)))+.5);}` },
    mosaico: { n: 'Mosaico', d: 'Distorsión', f: `void main(){o=texture(uTex,fract(uv*floor(1.+7.*uAmt)));}` },
    girar: { n: 'Girar', d: 'Distorsión', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);
float w=uT*(uAmt-.5)*6.;float cw=cos(w),sw=sin(w);P=vec2(P.x*cw-P.y*sw,P.x*sw+P.y*cw);
vec2 q=vec2(P.x/uAspect,P.y)+.5;q=1.-abs(1.-mod(q,2.));o=texture(uTex,q);}` },
    temblor: { n: 'Temblor al golpe', d: 'Ritmo', f: `void main(){float s=floor(30.*uT);
vec2 d=vec2(h21(vec2(s,1.)),h21(vec2(s,2.)))-.5;float b=1.-uBeat;
o=texture(uTex,uv+d*.09*uAmt*b*b*b);}` },
  };

  const X = typeof QZX === 'object' && QZX ? QZX : null;
  if (X) {
    Object.assign(GENS, X.GENS);
    Object.assign(FX, X.FX);
  }

  const BLENDS = ['Normal', 'Sumar', 'Pantalla', 'Multiplicar', 'Diferencia', 'Oscurecer',
    'Aclarar', 'Restar', 'Superponer', 'Luz suave', 'Sobreexponer'];
  const MASKS = ['No', 'Recortar con brillo', 'Recortar invertido', 'Recortar con silueta'];
  const TRANSITIONS = ['Corte', 'Fundido', 'Barrido', 'Zoom', 'Disolver', 'Destello blanco',
    'Barrido vertical', 'Deslizar', 'Empujar', 'Círculo', 'Persianas', 'Pixelado', 'Giro',
    'Cortina', 'Glitch', 'Por negro'];
  const FITS = ['Llenar', 'Ajustar', 'Estirar', 'A lo ancho', 'A lo alto', 'Original'];
  const KNOBS = 8;
  // How long a video with data but no picture size is given before it counts
  // as sound only.
  const SIZE_WAIT_MS = 3000;
  const ANIMS = ['Fijo', 'Sube', 'Baja', 'Ida y vuelta', 'Onda suave', 'Al golpe',
    'Con los graves', 'Con los medios', 'Con los agudos'];
  for (let i = 1; i <= KNOBS; i++) ANIMS.push('Perilla ' + i);
  const GRADES = X && X.GRADES ? X.GRADES : {};

  // Show accessors, shared by the whole front end.
  function allClips(l) {
    const out = [];
    for (const row of (l && l.banks) || []) {
      for (const c of row || []) if (c) out.push(c);
    }
    return out;
  }

  function findClip(l, id) {
    if (id === null || id === undefined || id === '') return null;
    for (const row of (l && l.banks) || []) {
      for (const c of row || []) if (c && c.id === id) return c;
    }
    return null;
  }

  function clipAtSel(S) {
    const sel = S && S.sel;
    if (!sel) return null;
    const l = S.L && S.L[sel.li];
    const row = l && l.banks && l.banks[S.bank];
    return (row && row[sel.ci]) || null;
  }

  // ---- Timing and animation. Pure functions of the show and the clocks. ----

  const num = (v, d) => (v === null || v === undefined ? d : v);

  // Weight 0..1 of an animation record for this frame.
  function wave(an, tb, A) {
    const m = an.m | 0;
    if (m >= 9 && m <= 16) {
      const k = A && A.knobs ? A.knobs[m - 9] : undefined;
      return typeof k === 'number' ? k : 0;
    }
    const b = an.b ? an.b : 1;
    const f = (((tb / b) % 1) + 1) % 1;
    switch (m) {
      case 1: return f;
      case 2: return 1 - f;
      case 3: return 1 - Math.abs(2 * f - 1);
      case 4: return 0.5 - 0.5 * Math.cos(2 * Math.PI * f);
      case 5: return (1 - f) * (1 - f);
      case 6: return Math.min(1, 1.4 * ((A && A.bass) || 0));
      case 7: return Math.min(1, 1.4 * ((A && A.mid) || 0));
      case 8: return Math.min(1, 1.8 * ((A && A.high) || 0));
      default: return 0;
    }
  }

  // The value of an animatable parameter for this frame: its own value is
  // the bottom of the movement, `to` the top.
  function animVal(o, key, def, tb, A) {
    const v = num(o[key], def);
    const an = o.an && o.an[key];
    if (!an || !an.m) return v;
    const to = num(an.to, v);
    return v + (to - v) * wave(an, tb, A);
  }

  // The transition of the incoming clip, else the layer's own.
  function transitionOf(l) {
    const c = findClip(l, l.act);
    if (c && typeof c.tr === 'number' && c.tr >= 0) {
      return { t: c.tr, d: num(c.trd, l.tr ? l.tr.d : 0) };
    }
    return l.tr;
  }

  function progress(l, now) {
    const tr = transitionOf(l);
    if (!tr || !tr.t || !(tr.d > 0) || !Number.isFinite(l.start)) return 1;
    return Math.min(1, Math.max(0, (now - l.start) / (tr.d * 1000)));
  }

  function segment(c, dur, bpm) {
    const a = num(c.in, 0) * dur;
    const z = num(c.out, 1) * dur;
    const len = Math.max(0.05, z - a);
    const rate = c.sync ? len / (c.sync * 60 / bpm) : (c.sp || 1);
    return { a, z, len, rate: Math.min(16, Math.max(0.0625, rate)) };
  }

  function sideLevel(l, x) {
    return l.side === 1 ? 1 - x : l.side === 2 ? x : 1;
  }

  // ---- Shader frame. ----

  const VS = `#version 300 es
in vec2 p;
out vec2 uv;
void main(){uv=p*.5+.5;gl_Position=vec4(p,0.,1.);}`;

  const HEAD = `#version 300 es
precision highp float;
in vec2 uv;
out vec4 o;
uniform float uT,uBeat,uBass,uMid,uHigh,uAspect,uHue,uAmt,uPulse,uP1,uP2,uP3,uP4,uP5;
uniform float uSpec[32];
uniform sampler2D uTex,uB;
uniform int uMode;
#define TAU 6.2831853
vec3 pal(float x){return .5+.5*cos(TAU*(x+vec3(0.,.33,.67)));}
vec3 hs(vec3 c,float a){const vec3 k=vec3(.57735);float ca=cos(a);
return c*ca+cross(k,c)*sin(a)+k*dot(k,c)*(1.-ca);}
float h21(vec2 q){return fract(sin(q.x*127.1+q.y*311.7)*43758.5453);}
`;

  // Source placement: the media texture fitted into the composition.
  const SRC = `uniform vec2 uFit;
void main(){vec2 Q=(uv-.5)/uFit;float b=1.-uBeat;Q/=1.+uPulse*(.08*b*b*b+.12*uBass);vec2 q=Q+.5;
vec4 c=(q.x<0.||q.x>1.||q.y<0.||q.y>1.)?vec4(0.):texture(uTex,q);
o=vec4(hs(c.rgb,TAU*uHue),c.a);}`;

  // Clip transform: position, scale about the moved centre, clockwise turn, fade.
  const XFORM = `uniform vec2 uPos;uniform float uSc,uRot,uAl;
void main(){vec2 Q=(uv-.5-uPos)*vec2(uAspect,1.);float c=cos(uRot),s=sin(uRot);
Q=vec2(Q.x*c-Q.y*s,Q.x*s+Q.y*c);Q.x/=uAspect;vec2 q=Q/max(uSc,.001)+.5;
vec4 t=(uSc<=.001||q.x<0.||q.x>1.||q.y<0.||q.y>1.)?vec4(0.):texture(uTex,q);
o=vec4(t.rgb,t.a*uAl);}`;

  // Blend of the layer (uTex) over the base (uB), straight alpha.
  const COMP = `vec3 bm(vec3 b,vec3 s){
if(uMode==1)return b+s;if(uMode==2)return 1.-(1.-b)*(1.-s);if(uMode==3)return b*s;
if(uMode==4)return abs(b-s);if(uMode==5)return min(b,s);if(uMode==6)return max(b,s);
if(uMode==7)return max(b-s,0.);if(uMode==8)return mix(2.*b*s,1.-2.*(1.-b)*(1.-s),step(.5,b));
if(uMode==9)return (1.-2.*s)*b*b+2.*s*b;if(uMode==10)return min(b/max(1.-s,.001),1.);return s;}
void main(){vec4 B=texture(uB,uv),L=texture(uTex,uv);float sa=clamp(L.a*uAmt,0.,1.);float oa=sa+B.a*(1.-sa);
vec3 m=mix(L.rgb,clamp(bm(B.rgb,L.rgb),0.,1.),B.a);
o=oa>0.?vec4((m*sa+B.rgb*B.a*(1.-sa))/oa,oa):vec4(0.);}`;

  // A mask layer (uTex) cuts the base (uB): to black outside a group, to
  // transparency inside one.
  const MASKF = `void main(){vec4 B=texture(uB,uv),L=texture(uTex,uv);
float m=uMode==3?L.a:dot(L.rgb,vec3(.299,.587,.114))*L.a;if(uMode==2)m=1.-m;
float k=mix(1.,clamp(m,0.,1.),uAmt);
o=uPulse>.5?vec4(B.rgb,B.a*k):vec4(B.rgb*k,B.a);}`;

  // Transitions from the outgoing picture (uB) to the incoming one (uTex).
  const TRANS = `vec4 mixA(vec4 a,vec4 b,float k){float al=mix(a.a,b.a,k);
return al>0.?vec4(mix(a.rgb*a.a,b.rgb*b.a,k)/al,al):vec4(0.);}
bool outside(vec2 q){return q.x<0.||q.x>1.||q.y<0.||q.y>1.;}
void main(){float p=uAmt;vec4 a=texture(uB,uv),bi=texture(uTex,uv);vec2 asp=vec2(uAspect,1.);
if(uMode==2){o=mixA(a,bi,smoothstep(uv.x-.04,uv.x+.04,1.08*p-.04));}
else if(uMode==3){vec2 q=(uv-.5)/(.5+.5*p)+.5;
o=mixA(texture(uB,(uv-.5)/(1.+p)+.5),outside(q)?vec4(0.):texture(uTex,q),p);}
else if(uMode==4){o=h21(floor(uv*asp*90.))<p?bi:a;}
else if(uMode==5||uMode==15){vec4 w=uMode==5?vec4(1.):vec4(0.,0.,0.,1.);
o=p<.5?mixA(a,w,2.*p):mixA(w,bi,2.*p-1.);}
else if(uMode==6){o=mixA(a,bi,smoothstep(uv.y-.04,uv.y+.04,1.08*p-.04));}
else if(uMode==7){o=uv.x>1.-p?texture(uTex,uv-vec2(1.-p,0.)):a;}
else if(uMode==8){o=uv.x<1.-p?texture(uB,uv+vec2(p,0.)):texture(uTex,uv-vec2(1.-p,0.));}
else if(uMode==9){float d=length((uv-.5)*asp),h=length(asp)*.5;
o=mixA(a,bi,1.-smoothstep(p*(h+.04)-.04,p*(h+.04),d));}
else if(uMode==10){o=fract(12.*uv.x)<p?bi:a;}
else if(uMode==11){float k=1.-abs(2.*p-1.);float n=mix(400.,14.,k);vec2 g=vec2(n*uAspect,n);
vec2 q=k<.01?uv:(floor(uv*g)+.5)/g;o=mixA(texture(uB,q),texture(uTex,q),smoothstep(.35,.65,p));}
else if(uMode==12){vec2 C=(uv-.5)*asp;float w=(1.-p)*TAU,c=cos(w),s=sin(w);
vec2 Q=vec2(C.x*c-C.y*s,C.x*s+C.y*c)/max(p,.001);vec2 q=vec2(Q.x/uAspect,Q.y)+.5;
vec4 z=outside(q)?vec4(0.):texture(uTex,q);o=mixA(a,z,z.a>0.?min(2.*p,1.):p);}
else if(uMode==13){o=abs(uv.x-.5)<p*.5?bi:a;}
else if(uMode==14){float row=floor(30.*uv.y),s=floor(14.*p);
float off=(h21(vec2(row,s))-.5)*.3*(1.-abs(2.*p-1.));vec2 q=vec2(fract(uv.x+off),uv.y);
o=h21(vec2(s,row))<p?texture(uTex,q):texture(uB,q);}
else{o=mixA(a,bi,p);}}`;

  // Output level onto an opaque picture.
  const FINAL = `void main(){o=vec4(texture(uTex,uv).rgb*uAmt,1.);}`;

  // Colour grade through a 3D table of uN^3 entries, sampled at texel centres.
  const LUTF = `uniform highp sampler3D uLut;uniform float uN;
void main(){vec4 c=texture(uTex,uv);vec3 q=clamp(c.rgb,0.,1.)*(uN-1.)/uN+.5/uN;
o=vec4(mix(c.rgb,texture(uLut,q).rgb,uAmt),c.a);}`;

  // A picture (uTex) laid into the rectangle uRect of the base (uB) with its
  // own alpha times uAmt; opaque out.
  const LOGOF = `uniform vec4 uRect;
void main(){vec4 b=texture(uB,uv);vec2 q=(uv-uRect.xy)/uRect.zw;
vec4 l=(q.x<0.||q.x>1.||q.y<0.||q.y>1.)?vec4(0.):texture(uTex,q);
o=vec4(mix(b.rgb,l.rgb,l.a*uAmt),1.);}`;

  // The logo's rectangle [x, y, w, h] in composition fractions, y up; it
  // keeps its picture aspect `ma` in pixels, margins equal in pixels.
  function logoRect(lg, ma, W, H) {
    const w = num(lg.size, 0.18);
    const h = (w * W) / ((ma || 1) * H);
    const my = num(lg.margin, 0.04);
    const mx = (my * H) / W;
    const p = num(lg.pos, 1);
    const x = p === 0 || p === 2 ? mx : p === 1 || p === 3 ? 1 - mx - w : 0.5 - w / 2;
    const y = p === 0 || p === 1 || p === 6 ? 1 - my - h : p === 4 ? 0.5 - h / 2 : my;
    return [x, y, w, h];
  }

  // Fraction of the composition [width, height] that a picture of aspect
  // `r.ma` (pixel size `r.mw` x `r.mh`) covers with each fit.
  function fitSize(mode, W, H, r) {
    const ra = (W / H) / (r.ma || 16 / 9);
    switch (mode) {
      case 1: return ra > 1 ? [1 / ra, 1] : [1, ra];
      case 2: return [1, 1];
      case 3: return [1, ra];
      case 4: return [1 / ra, 1];
      case 5: return r.mw && r.mh ? [r.mw / W, r.mh / H] : [1, 1];
      default: return ra > 1 ? [1, ra] : [1 / ra, 1];
    }
  }

  // Media clip kinds (video, image, camera, screen, text) by `k`:
  // {sync, release, restart, playback, tick, picture}. No prototype: a saved
  // kind such as "constructor" must find nothing.
  const SOURCES = Object.create(null);

  // ---- Media resources. ----

  const clampN = (v, a, b) => Math.min(b, Math.max(a, v));
  const nameOf = (c) => (c && c.name !== undefined && c.name !== null ? String(c.name) : '');

  function newTex(gl) {
    const t = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    return t;
  }
  // Throws when the page may not read the picture.
  function put(gl, t, pic) {
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, pic);
  }

  function thumbOf(pic) {
    try {
      const cv = document.createElement('canvas');
      cv.width = THUMB_W;
      cv.height = THUMB_H;
      const g = cv.getContext('2d');
      g.fillStyle = '#0b0b0d';
      g.fillRect(0, 0, THUMB_W, THUMB_H);
      g.drawImage(pic, 0, 0, THUMB_W, THUMB_H);
      return cv.toDataURL('image/jpeg', 0.78);
    } catch (e) {
      return '';
    }
  }
  // A JPEG has no transparency, so one that draws no visible pixel decoded to
  // nothing (a cut file loads that way in the web view).
  const opaqueKind = (url) => /\.jpe?g$/i.test(String(url || '').split(/[?#]/)[0]);
  // Whether a loaded picture has any visible pixel. A picture the page may not
  // read counts as drawn.
  function drawsSomething(pic) {
    try {
      const cv = document.createElement('canvas');
      cv.width = 8;
      cv.height = 8;
      const g = cv.getContext('2d', { willReadFrequently: true });
      g.drawImage(pic, 0, 0, 8, 8);
      const d = g.getImageData(0, 0, 8, 8).data;
      for (let i = 3; i < d.length; i += 4) if (d[i]) return true;
      return false;
    } catch (e) {
      return true;
    }
  }
  function sendThumb(E, id, pic) {
    if (!E.opt.onThumb) return;
    const url = thumbOf(pic);
    if (!url) return;
    try { E.opt.onThumb(id, url); } catch (e) { /* the caller's problem */ }
  }

  const stopTracks = (st) => { for (const t of st.getTracks()) t.stop(); };
  function detach(el) {
    el.srcObject = null;
    el.pause();
    el.removeAttribute('src');
    el.load();
  }
  function playEl(el, retry) {
    let p;
    try { p = el.play(); } catch (e) { p = Promise.reject(e); }
    if (!p || !p.catch) return;
    p.catch(() => {
      if (retry && !el.muted) {
        el.muted = true;
        playEl(el, false);
      }
    });
  }
  function seekTo(el, t) {
    try { el.currentTime = t; } catch (e) { /* refused seeks are ignored */ }
  }

  function releaseRes(E, r) {
    r.dead = true;
    if (r.el) {
      if (E.opt.mixer && E.opt.mixer.drop) {
        try { E.opt.mixer.drop(r.el); } catch (e) { /* the mixer's problem */ }
      }
      detach(r.el);
      r.el = null;
    }
    if (r.stream) stopTracks(r.stream);
    r.stream = null;
    if (r.bmp) r.bmp.close();
    r.bmp = null;
    r.cut = null;
    if (r.tex) E.gl.deleteTexture(r.tex);
    r.tex = null;
  }
  // The clip's resource when it is of kind `k` (and for `src`), else none:
  // a resource of another kind or source is released first.
  function current(E, c, k, src) {
    const r = E.res.get(c.id);
    if (r && r.k === k && (src === undefined || r.src === src)) return r;
    if (r) {
      releaseRes(E, r);
      E.res.delete(c.id);
    }
    return null;
  }

  // A media element's resource; `vf` counts the frames the element presented
  // (where the page reports them), so a frame is uploaded once however many
  // engine frames show it.
  function elementRes(E, k, el, extra) {
    const r = Object.assign({
      k, tex: newTex(E.gl), el, ma: 16 / 9, mw: 0, mh: 0, ok: false, up: -1,
      has: false, bad: false, vf: 0, upVf: -1, rvfc: false, cut: null, cutN: 0,
    }, extra);
    watchFrames(r, el);
    return r;
  }
  function watchFrames(r, el) {
    el.addEventListener('seeked', () => { r.vf++; });
    if (typeof el.requestVideoFrameCallback !== 'function') return;
    const next = () => {
      if (r.dead || r.el !== el) return;
      r.vf++;
      r.rvfc = true;
      el.requestVideoFrameCallback(next);
    };
    el.requestVideoFrameCallback(next);
  }
  function sized(r, el) {
    r.mw = el.videoWidth;
    r.mh = el.videoHeight;
    r.ma = el.videoWidth > 0 && el.videoHeight > 0 ? el.videoWidth / el.videoHeight : 16 / 9;
  }

  // The element's current frame into the clip's texture, at most once per
  // engine frame and once per presented frame; through the background
  // remover for videos and cameras with `nobg`.
  function upload(E, r, c) {
    const el = r.el;
    if (!el || r.bad || el.readyState < 2 || r.up === E.fid) return;
    r.up = E.fid;
    if (c.nobg && (r.k === 'video' || r.k === 'cam') && typeof QZCutout === 'function') {
      if (!r.cut) { r.cut = QZCutout(E.report); r.cutN = 0; }
      const v = r.cut.update(el);
      if (v && v !== r.cutN) {
        try { put(E.gl, r.tex, r.cut.canvas); r.has = true; } catch (e) { /* next cut-out */ }
        r.cutN = v;
      }
      return;
    }
    if (r.cut) {
      r.cut = null;
      r.cutN = 0;
      r.upVf = -1;
    }
    if (r.rvfc && r.vf === r.upVf) return;
    r.upVf = r.vf;
    try {
      put(E.gl, r.tex, el);
      r.has = true;
    } catch (e) {
      r.bad = true;
      E.report(`El video "${nameOf(c)}" está bloqueado por seguridad del sistema.`);
    }
  }
  function elementPicture(E, r, c) {
    upload(E, r, c);
    return r.has && !r.bad;
  }

  SOURCES.image = {
    sync(E, c) {
      if (!c.src) { current(E, c, ''); return; }
      if (current(E, c, 'image', c.src)) return;
      const r = { k: 'image', src: c.src, tex: newTex(E.gl), ok: false, ma: 16 / 9, mw: 0, mh: 0 };
      E.res.set(c.id, r);
      const img = new Image();
      if (!c.src.startsWith('blob:')) img.crossOrigin = 'anonymous';
      const broken = () => {
        if (E.res.get(c.id) === r && !r.bad) {
          r.bad = true;
          E.report(`No se pudo abrir la imagen "${nameOf(c)}".`);
        }
      };
      img.onload = async () => {
        if (E.res.get(c.id) !== r) return;
        // A cut or damaged file can still fire load: only a picture that
        // decodes is drawn, else it is reported like one that failed to open.
        try {
          if (!(img.naturalWidth > 0 && img.naturalHeight > 0)) throw new Error('empty');
          await img.decode();
          if (opaqueKind(c.src) && !drawsSomething(img)) throw new Error('nothing decoded');
        } catch (e) {
          broken();
          return;
        }
        if (E.res.get(c.id) !== r) return;
        try {
          put(E.gl, r.tex, img);
          r.ok = true;
        } catch (e) {
          E.report(`No se pudo usar la imagen "${nameOf(c)}".`);
        }
        const w = img.naturalWidth;
        const h = img.naturalHeight;
        r.ma = w > 0 && h > 0 ? w / h : 16 / 9;
        r.mw = w;
        r.mh = h;
        sendThumb(E, c.id, img);
      };
      img.onerror = broken;
      img.src = c.src;
    },
    release: releaseRes,
    picture: (E, r) => r.ok,
  };

  SOURCES.video = {
    sync(E, c) {
      if (!c.src) { current(E, c, ''); return; }
      if (current(E, c, 'video', c.src)) return;
      const el = document.createElement('video');
      el.muted = true;
      el.loop = true;
      el.playsInline = true;
      el.preload = 'auto';
      if (!c.src.startsWith('blob:')) el.crossOrigin = 'anonymous';
      const r = elementRes(E, 'video', el, { src: c.src, tick: -1, ph: 0, seekN: undefined });
      E.res.set(c.id, r);
      const ready = () => {
        if (r.ok || E.res.get(c.id) !== r || (!el.videoWidth && !el.videoHeight)) return false;
        r.nopic = false;
        sized(r, el);
        r.ok = true;
        sendThumb(E, c.id, el);
        return true;
      };
      el.addEventListener('loadeddata', () => {
        if (r.ok || r.nopic || E.res.get(c.id) !== r || ready()) return;
        // A file with sound only would play as black: say so once. On a busy
        // machine the picture's size can come after the first data, so a
        // file without a video track, or still without a size a while
        // later, is the one told.
        const tracks = el.videoTracks;
        if (tracks && tracks.length > 0) return;
        setTimeout(() => {
          if (r.ok || r.nopic || E.res.get(c.id) !== r || ready()) return;
          r.nopic = true;
          E.report(`"${nameOf(c)}" no tiene imagen, solo sonido. Usa un archivo de video.`);
        }, SIZE_WAIT_MS);
      });
      // The size arriving late: the picture is drawn after all.
      el.addEventListener('resize', ready);
      el.addEventListener('error', () => {
        if (E.res.get(c.id) === r && r.el === el) E.report(`No se puede reproducir "${nameOf(c)}". Usa MP4 (H.264) o WebM.`);
      });
      el.src = c.src;
    },
    release: releaseRes,
    playback(E, r, c, wanted) {
      const el = r.el;
      const dir = c.dir | 0;
      el.loop = dir !== 3;
      const d = el.duration;
      const ended = dir === 3 && Number.isFinite(d) && d > 0 && el.currentTime >= num(c.out, 1) * d - 0.1;
      if (wanted && dir !== 1 && dir !== 2 && !ended) {
        if (el.paused) playEl(el, true);
      } else if (!el.paused) el.pause();
    },
    restart(E, r, c) {
      r.ph = 0;
      const d = r.el.duration;
      let t = 0;
      if (Number.isFinite(d) && d > 0) t = c.dir === 1 ? num(c.out, 1) * d - 0.05 : num(c.in, 0) * d;
      seekTo(r.el, Math.max(0, t));
    },
    tick(E, r, c, dt) {
      if (r.tick === E.fid) return;
      r.tick = E.fid;
      const el = r.el;
      const d = el.duration;
      if (!(Number.isFinite(d) && d > 0)) return;
      const sg = segment(c, d, E.S.bpm > 0 ? E.S.bpm : 120);
      const dir = c.dir | 0;
      const sk = c.seek;
      if (sk && sk.n !== r.seekN) {
        r.seekN = sk.n;
        const to = clampN((+sk.f || 0) * d, sg.a, sg.z);
        r.ph = dir === 1 ? sg.z - to : to - sg.a;
        seekTo(el, to);
        return;
      }
      if (dir === 1 || dir === 2) {
        if (!el.paused) el.pause();
        r.ph += dt * sg.rate;
        const per = dir === 2 ? 2 * sg.len : sg.len;
        const m = ((r.ph % per) + per) % per;
        const pos = dir === 1 ? sg.z - m : m < sg.len ? sg.a + m : sg.z - (m - sg.len);
        if (el.seeking) return;
        upload(E, r, c);
        seekTo(el, clampN(pos, 0, d - 0.02));
        return;
      }
      if (el.playbackRate !== sg.rate) el.playbackRate = sg.rate;
      const t = el.currentTime;
      if (dir === 3) {
        if (t >= sg.z - 0.03 && !el.paused) el.pause();
      } else if ((t >= sg.z && num(c.out, 1) < 1) || t < sg.a - 0.1) {
        seekTo(el, sg.a);
      }
    },
    picture: elementPicture,
  };

  SOURCES.cam = {
    sync(E, c) {
      if (current(E, c, 'cam')) return;
      const el = document.createElement('video');
      el.muted = true;
      el.playsInline = true;
      const r = elementRes(E, 'cam', el, { stream: null, opening: false, failed: false });
      E.res.set(c.id, r);
      el.addEventListener('loadeddata', () => {
        if (E.res.get(c.id) !== r || r.el !== el) return;
        sized(r, el);
        r.ok = true;
        sendThumb(E, c.id, el);
      });
    },
    release: releaseRes,
    // Opened when first wanted; stays open while the clip is in the show.
    playback(E, r, c, wanted) {
      if (!wanted || r.opening) return;
      r.opening = true;
      const fail = () => {
        if (E.res.get(c.id) !== r) return;
        r.opening = false;
        if (r.stream) {
          stopTracks(r.stream);
          r.stream = null;
          r.el.srcObject = null;
        }
        // Retried at the next state, but told once until it opens.
        if (r.failed) return;
        r.failed = true;
        E.report(`No se pudo abrir la cámara "${nameOf(c)}". Revisa que esté conectada y libre.`);
      };
      const md = typeof navigator === 'object' && navigator.mediaDevices;
      if (!md || !md.getUserMedia) { fail(); return; }
      const v = { width: { ideal: 1920 }, height: { ideal: 1080 } };
      if (c.dev) v.deviceId = { exact: c.dev };
      md.getUserMedia({ video: v, audio: false }).then((st) => {
        if (E.res.get(c.id) !== r) { stopTracks(st); return undefined; }
        r.stream = st;
        r.el.srcObject = st;
        return r.el.play();
      }).then(() => { r.failed = false; }, fail);
    },
    picture: elementPicture,
  };

  function screenRes(E) {
    return {
      k: 'screen', tex: newTex(E.gl), ma: 16 / 9, mw: 0, mh: 0, ok: false, up: -1, has: false,
      bad: false, el: null, stream: null, sent: -Infinity, sending: false, bmp: null, bmpN: 0, upN: 0,
      vf: 0, upVf: -1, rvfc: false,
    };
  }

  SOURCES.screen = {
    sync(E, c) {
      if (!current(E, c, 'screen')) E.res.set(c.id, screenRes(E));
    },
    release: releaseRes,
    picture(E, r, c) {
      if (r.el) return elementPicture(E, r, c);
      if (r.bmp && r.bmpN !== r.upN) {
        r.upN = r.bmpN;
        try { put(E.gl, r.tex, r.bmp); r.has = true; } catch (e) { /* the next frame will do */ }
      }
      return r.ok && r.has;
    },
    // Capturing window: a live capture for the clip `id`.
    setStream(E, id, stream) {
      let r = E.res.get(id);
      if (r && r.k !== 'screen') return;
      if (!r) { r = screenRes(E); E.res.set(id, r); }
      if (r.stream && r.stream !== stream) stopTracks(r.stream);
      if (r.el) detach(r.el);
      const el = document.createElement('video');
      el.muted = true;
      el.playsInline = true;
      Object.assign(r, { el, stream, ok: false, up: -1, has: false, bad: false, vf: 0, upVf: -1, rvfc: false });
      watchFrames(r, el);
      el.addEventListener('loadeddata', () => {
        if (r.el !== el || r.ok) return;
        sized(r, el);
        r.ok = true;
        sendThumb(E, id, el);
      });
      el.srcObject = stream;
      playEl(el, false);
      const tr = stream && stream.getVideoTracks ? stream.getVideoTracks()[0] : null;
      if (tr) {
        tr.addEventListener('ended', () => {
          if (r.el !== el || r.dead) return;
          r.ok = false;
          r.el = null;
          r.stream = null;
          detach(el);
          E.report('Se dejó de compartir la pantalla. Vuelve a capturarla desde el clip.');
        });
      }
    },
    // Capturing window, every frame: flipped, shrunk frames for the others.
    share(E) {
      const send = E.opt.broadcast;
      if (!send) return;
      const t = performance.now();
      for (const [id, r] of E.res) {
        if (r.k !== 'screen' || !r.el || !r.ok || r.sending || t - r.sent < 40) continue;
        const el = r.el;
        r.sent = t;
        r.sending = true;
        const w = Math.min(1280, el.videoWidth || 1280);
        const h = Math.max(1, Math.round(w * (el.videoHeight || 720) / (el.videoWidth || 1280)));
        createImageBitmap(el, { imageOrientation: 'flipY', resizeWidth: w, resizeHeight: h, resizeQuality: 'low' })
          .then((bmp) => {
            r.sending = false;
            try { send(id, bmp); } catch (e) { bmp.close(); }
          }, () => { r.sending = false; });
      }
    },
    // Other windows: the newest frame of a capture made elsewhere.
    setFrame(E, id, bmp) {
      const r = E.res.get(id);
      if (!r || r.k !== 'screen' || r.el) {
        if (bmp && bmp.close) bmp.close();
        return;
      }
      if (r.bmp && r.bmp !== bmp) r.bmp.close();
      r.bmp = bmp;
      r.bmpN++;
      r.mw = bmp.width;
      r.mh = bmp.height;
      r.ma = bmp.width > 0 && bmp.height > 0 ? bmp.width / bmp.height : 16 / 9;
      r.ok = true;
    },
  };

  // ---- Text and countdown clips. ----

  const RATES = [0, 14, 3.5, 1.3];

  // The time left as text, or null once the countdown is over.
  function countText(c, now, since) {
    let left;
    if (c.cmode === 'clock') {
      const p = String(c.clock || '0:0').split(':');
      const d = new Date(now);
      d.setHours(Number(p[0]) || 0, Number(p[1]) || 0, 0, 0);
      left = d.getTime() - now;
      if (left < -43200000) left += 86400000;
    } else {
      left = num(c.secs, 300) * 1000 - (since === null ? 0 : since);
    }
    if (!(left > 0)) return null;
    const s = Math.ceil(left / 1000);
    const two = (v) => String(v).padStart(2, '0');
    if (s >= 3600) return `${Math.floor(s / 3600)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
    return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
  }

  function unitsOf(line, an) {
    if (an === 1) return Array.from(line).map((s) => [s, !/^\s$/.test(s)]);
    if (an === 2) return line.split(/(\s+)/).filter((s) => s).map((s) => [s, !/^\s+$/.test(s)]);
    return [[line, true]];
  }

  function drawText(E, r, c, now) {
    const since = typeof r.t0 === 'number' ? Math.max(0, now - r.t0) : null;
    let cw = Math.round(720 * E.W / E.H);
    cw = cw ? clampN(cw, 320, 4096) : 1280;
    const count = c.mode === 'count';
    let text = c.txt === undefined || c.txt === null ? '' : String(c.txt);
    let time = null;
    if (count) {
      time = countText(c, now, since);
      if (time === null) text = c.end === undefined || c.end === null ? '' : String(c.end);
    }
    const move = c.move | 0;
    const moving = move !== 0 && since !== null;
    let an = !count && !moving && since !== null ? c.anim | 0 : 0;
    if (!(an >= 1 && an <= 3)) an = 0;
    const aspd = c.aspd || 1;
    let lines = text ? text.split('\n') : [];
    if (time !== null) lines.push(time);
    if (!lines.length) lines = [' '];
    if (move === 1 || move === 2) lines = [lines.join('   ')];
    let total = 0;
    if (an) for (const ln of lines) for (const u of unitsOf(ln, an)) if (u[1]) total++;
    const prog = since === null ? 0 : (since / 1000) * RATES[an] * aspd;
    // A still text is never a running entrance: it is drawn once.
    const running = an > 0 && prog < total + 1.2;
    const base = JSON.stringify([c.txt, c.col, c.font, c.size, c.glow, c.mode, c.move, c.end, cw, E.fontGen(), an, c.aspd]);
    const sig = base + JSON.stringify([time, count ? text : null,
      moving ? [Math.round(since / 16), c.mspd] : null, running ? Math.round(since / 33) : null]);
    if (sig === r.sig) return;

    const cv = r.cv;
    if (cv.width !== cw) cv.width = cw;
    if (cv.height !== 720) cv.height = 720;
    const g = r.g;
    g.clearRect(0, 0, cw, 720);
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    const fam = String(c.font || '').replace(/"/g, '');
    const family = (fam ? `"${fam}", ` : '') + 'Sora, sans-serif';
    const z = c.size || 1;
    g.font = `800 100px ${family}`;
    let mw = 1;
    for (const ln of lines) mw = Math.max(mw, g.measureText(ln).width);
    const fs = (move === 1 || move === 2) && moving ? 220 * z
      : Math.min(190, (100 * cw * 0.875) / mw, 600 / lines.length) * z;
    g.font = `800 ${fs}px ${family}`;
    const col = c.col || '#ffffff';
    const piece = (s, x, y) => {
      if (c.glow) {
        g.shadowColor = col;
        g.shadowBlur = 45;
        g.fillStyle = col;
        g.fillText(s, x, y);
        g.shadowBlur = 0;
        g.shadowColor = 'transparent';
        const a = g.globalAlpha;
        g.globalAlpha = a * 0.55;
        g.fillStyle = '#ffffff';
        g.fillText(s, x, y);
        g.globalAlpha = a;
      } else {
        g.fillStyle = col;
        g.fillText(s, x, y);
      }
    };
    const travel = since === null ? 0 : (since / 1000) * 300 * (c.mspd || 1);
    const n = lines.length;
    if (moving && (move === 1 || move === 2)) {
      const tw = g.measureText(lines[0]).width;
      const off = travel % (tw + cw);
      piece(lines[0], move === 1 ? cw - off + tw / 2 : off - tw / 2, 360);
    } else if (moving && move === 3) {
      const lh = 1.2 * fs;
      const off = travel % (n * lh + 720);
      lines.forEach((ln, i) => piece(ln, cw / 2, 720 - off + (i + 0.5) * lh));
    } else if (an) {
      g.textAlign = 'left';
      let k = 0;
      lines.forEach((ln, i) => {
        const y = 360 + (i - (n - 1) / 2) * 1.05 * fs;
        const x0 = cw / 2 - g.measureText(ln).width / 2;
        let before = '';
        for (const [s, vis] of unitsOf(ln, an)) {
          if (vis) {
            const o = clampN(prog - k, 0, 1);
            k++;
            if (o > 0) {
              g.globalAlpha = o;
              piece(s, x0 + g.measureText(before).width, y + (1 - o) * 0.3 * fs);
              g.globalAlpha = 1;
            }
          }
          before += s;
        }
      });
    } else {
      lines.forEach((ln, i) => piece(ln, cw / 2, 360 + (i - (n - 1) / 2) * 1.05 * fs));
    }
    put(E.gl, r.tex, cv);
    r.sig = sig;
    r.ok = true;
    r.ma = cw / 720;
    r.draws++;
    if (base !== r.tsig) {
      r.tsig = base;
      sendThumb(E, r.id, cv);
    }
  }

  SOURCES.text = {
    sync(E, c) {
      let r = current(E, c, 'text');
      if (!r) {
        const cv = document.createElement('canvas');
        cv.width = 1280;
        cv.height = 720;
        r = { k: 'text', id: c.id, tex: newTex(E.gl), cv, g: cv.getContext('2d'), sig: null, tsig: null, ok: false, ma: 16 / 9, draws: 0 };
        E.res.set(c.id, r);
      }
      drawText(E, r, c, Date.now());
    },
    release: releaseRes,
    picture(E, r, c, now) {
      drawText(E, r, c, now);
      return r.ok;
    },
  };

  const THUMB_W = 192;
  const THUMB_H = 108;

  // ---- Engine. ----

  function createEngine(canvas, options) {
    const opt = options || {};
    const gl = canvas.getContext('webgl2', { antialias: false, alpha: false });
    if (!gl) throw new Error('Tu equipo no soporta WebGL2');

    const vbo = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, vbo);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.enableVertexAttribArray(0);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);

    function shader(type, src) {
      const sh = gl.createShader(type);
      gl.shaderSource(sh, src);
      gl.compileShader(sh);
      if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
        const log = gl.getShaderInfoLog(sh);
        gl.deleteShader(sh);
        throw new Error(log);
      }
      return sh;
    }
    const vs = shader(gl.VERTEX_SHADER, VS);

    function program(body) {
      const fs = shader(gl.FRAGMENT_SHADER, HEAD + body);
      const p = gl.createProgram();
      gl.attachShader(p, vs);
      gl.attachShader(p, fs);
      gl.bindAttribLocation(p, 0, 'p');
      gl.linkProgram(p);
      gl.deleteShader(fs);
      if (!gl.getProgramParameter(p, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(p));
      const P = { p, u: new Map() };
      gl.useProgram(p);
      gl.uniform1i(loc(P, 'uTex'), 0);
      gl.uniform1i(loc(P, 'uB'), 1);
      return P;
    }
    function loc(P, name) {
      let l = P.u.get(name);
      if (l === undefined) { l = gl.getUniformLocation(P.p, name); P.u.set(name, l); }
      return l;
    }
    const u1 = (P, n, v) => gl.uniform1f(loc(P, n), v);
    const ui = (P, n, v) => gl.uniform1i(loc(P, n), v);

    // Without a prototype, so that a key such as "constructor" from a show
    // file finds no program and is passed over like any unknown key.
    // Generators and effects are compiled when first needed: a window shows
    // its first picture without compiling every one of them first.
    const GP = Object.create(null);
    const FP = Object.create(null);
    const lazy = (table, key, body) => Object.defineProperty(table, key, {
      configurable: true,
      enumerable: true,
      get() {
        const P = program(body);
        Object.defineProperty(table, key, { value: P, enumerable: true });
        return P;
      },
    });
    for (const k of Object.keys(GENS)) lazy(GP, k, GENS[k].f);
    for (const k of Object.keys(FX)) if (FX[k].f) lazy(FP, k, FX[k].f);
    const PR = {
      src: program(SRC), xform: program(XFORM), comp: program(COMP),
      mask: program(MASKF), trans: program(TRANS), final: program(FINAL),
      lut: program(LUTF), logo: program(LOGOF),
    };
    gl.useProgram(PR.lut.p);
    gl.uniform1i(loc(PR.lut, 'uLut'), 2);

    // Render targets.
    function target(w, h) {
      const t = gl.createTexture();
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      const f = gl.createFramebuffer();
      gl.bindFramebuffer(gl.FRAMEBUFFER, f);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, 0);
      return { f, t, w, h };
    }
    function free(b) {
      if (!b) return;
      gl.deleteFramebuffer(b.f);
      gl.deleteTexture(b.t);
    }
    function clear(b, r, g, bl, a) {
      gl.bindFramebuffer(gl.FRAMEBUFFER, b.f);
      gl.viewport(0, 0, b.w, b.h);
      gl.clearColor(r, g, bl, a);
      gl.clear(gl.COLOR_BUFFER_BIT);
      return b;
    }

    // Engine state.
    let S = null;
    let W = 0;
    let H = 0;
    let CA = null; let CB = null; let PA = null; let PB = null; let CF = null;
    const keyed = new Map(); // owner key -> {letter: target}
    const groupKeys = new Set(); // group ids that own targets in `keyed`
    const res = new Map(); // clip id -> media resource
    const ls = new Map(); // layer id -> layer state
    const pvT = new Map(); // clip id -> preview running time
    const A = { bass: 0, mid: 0, high: 0, spec: new Float32Array(32), knobs: [] };
    let fid = 0;
    let ts = 0;
    let beat = 0;
    let tb = 0;
    let own = null;
    let view = null;
    let screen = null; let outW = 0; let outH = 0; let testPat = false; let guide = null;
    let tapScreen = null; let tap = null; let mapper = null; let mapperFailed = false;
    let blackV = 0;
    let preview = false;
    let fontGen = 0;
    let frameNow = 0;
    // Finishing pieces: the grade's 3D table, the logo, the overlay.
    let gradeKey = '';
    let lut = null;
    let lutN = 0;
    let logo = { src: null, tex: null, ready: false, ma: 1 };
    const overlay = typeof QZOverlay === 'function' ? QZOverlay(report) : null;
    let ovTex = null;

    // Frame-local scratch, kept to avoid per-frame garbage.
    const groups = new Map();
    const outs = new Map(); // layer id -> {s target, op} for this frame
    const seen = new Set();
    const built = new Set();
    const taken = new Set();
    const sliceLayers = []; // [slice, layer] pairs of the tap or output screen
    const mapTex = {};

    // Context handed to media handlers.
    const E = {
      gl, res, opt, report,
      get fid() { return fid; },
      get S() { return S; },
      get W() { return W; },
      get H() { return H; },
      fontGen: () => fontGen,
    };

    function report(msg) {
      if (!opt.onError) return;
      try { opt.onError(msg); } catch (e) { /* the caller's problem, not the frame's */ }
    }

    function buf(key, letter) {
      let m = keyed.get(key);
      if (!m) { m = {}; keyed.set(key, m); }
      return m[letter] || (m[letter] = target(W, H));
    }
    function freeKeyed(key) {
      const m = keyed.get(key);
      if (!m) return;
      for (const l of Object.keys(m)) free(m[l]);
      keyed.delete(key);
    }

    function fitCanvas() {
      const w = screen ? outW : W;
      const h = screen ? outH : H;
      if (w && (canvas.width !== w || canvas.height !== h)) {
        canvas.width = w;
        canvas.height = h;
      }
    }

    function resize(w, h) {
      W = w; H = h;
      fitCanvas();
      for (const b of [CF, CA, CB, PA, PB]) free(b);
      CF = null;
      for (const k of [...keyed.keys()]) freeKeyed(k);
      CA = target(W, H); CB = target(W, H); PA = target(W, H); PB = target(W, H);
      for (const [id, r] of res) {
        const h2 = SOURCES[r.k];
        if (h2 && h2.resized) h2.resized(E, r, id);
      }
    }

    // ---- Passes. ----

    function begin(P, b) {
      gl.useProgram(P.p);
      if (b) {
        gl.bindFramebuffer(gl.FRAMEBUFFER, b.f);
        gl.viewport(0, 0, b.w, b.h);
      } else {
        gl.bindFramebuffer(gl.FRAMEBUFFER, null);
        gl.viewport(0, 0, canvas.width, canvas.height);
      }
    }
    function tex(unit, t) {
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, t);
    }
    function draw() { gl.drawArrays(gl.TRIANGLES, 0, 3); }
    function com(P, time) {
      u1(P, 'uT', time);
      u1(P, 'uBeat', beat);
      u1(P, 'uBass', A.bass);
      u1(P, 'uMid', A.mid);
      u1(P, 'uHigh', A.high);
      u1(P, 'uAspect', W / H);
      gl.uniform1fv(loc(P, 'uSpec'), A.spec);
    }

    function genPass(P, out, time, hue) {
      begin(P, out);
      com(P, time);
      u1(P, 'uHue', hue);
      draw();
      return out;
    }
    function finalPass(src, out, level) {
      begin(PR.final, out);
      tex(0, src.t);
      u1(PR.final, 'uAmt', level);
      draw();
    }
    // Blend `pic` over `base` into `out` with the layer's blend mode or mask.
    function blend(base, pic, op, bl, mask, inGroup, out) {
      const P = mask >= 1 && mask <= 3 ? PR.mask : PR.comp;
      begin(P, out);
      tex(0, pic.t);
      tex(1, base.t);
      u1(P, 'uAmt', op);
      ui(P, 'uMode', P === PR.mask ? mask : bl | 0);
      u1(P, 'uPulse', inGroup ? 1 : 0);
      draw();
      return out;
    }
    function transPass(from, to, k, t, out) {
      const P = PR.trans;
      begin(P, out);
      com(P, ts);
      tex(0, to.t);
      tex(1, from.t);
      u1(P, 'uAmt', k);
      ui(P, 'uMode', t | 0);
      draw();
      return out;
    }

    // Effect list: runs every effect that is on and known, alternating
    // between X and Y; returns the target written last.
    function chain(list, X, Y) {
      let cur = X;
      if (!list) return cur;
      for (let i = 0; i < list.length; i++) {
        const e = list[i];
        if (!e || e.off) continue;
        const P = FP[e.t];
        if (!P) continue;
        const out = cur === X ? Y : X;
        begin(P, out);
        com(P, ts);
        tex(0, cur.t);
        u1(P, 'uAmt', animVal(e, 'a', 0.5, tb, A));
        const ps = FX[e.t].p;
        if (ps) {
          for (let j = 0; j < ps.length && j < 5; j++) {
            u1(P, PNAMES[j], animVal(e, ps[j][0], ps[j][2], tb, A));
          }
        }
        draw();
        cur = out;
      }
      return cur;
    }

    // The picture of a media clip, placed into X; null while not ready.
    function sourcePass(c, X, hue, now) {
      const h = SOURCES[c.k];
      const r = res.get(c.id);
      if (!h || !r || !h.picture(E, r, c, now)) return null;
      const P = PR.src;
      const text = c.k === 'text';
      const fit = fitSize(text ? 1 : (c.fit | 0), W, H, r);
      begin(P, X);
      com(P, ts);
      tex(0, r.tex);
      gl.uniform2f(loc(P, 'uFit'), fit[0], fit[1]);
      u1(P, 'uPulse', text && c.pulse ? 1 : 0);
      u1(P, 'uHue', hue);
      draw();
      return X;
    }

    // Clip rendering: source, transform, the clip's effects, the layer's.
    function layerTex(l, c, X, Y, time, now) {
      const hue = animVal(c, 'hue', 0, tb, A);
      let cur;
      if (c.k === 'gen') {
        const P = GP[c.g];
        if (!P) return null;
        cur = genPass(P, X, time, hue);
      } else {
        cur = sourcePass(c, X, hue, now);
        if (!cur) return null;
      }
      const x = animVal(c, 'x', 0, tb, A);
      const y = animVal(c, 'y', 0, tb, A);
      const sc = animVal(c, 's', 1, tb, A);
      const r = animVal(c, 'r', 0, tb, A);
      const al = animVal(c, 'al', 1, tb, A);
      if (x !== 0 || y !== 0 || sc !== 1 || r !== 0 || al !== 1) {
        const P = PR.xform;
        const out = cur === X ? Y : X;
        begin(P, out);
        com(P, ts);
        tex(0, cur.t);
        gl.uniform2f(loc(P, 'uPos'), x, y);
        u1(P, 'uSc', sc);
        u1(P, 'uRot', r * Math.PI / 180);
        u1(P, 'uAl', al);
        draw();
        cur = out;
      }
      cur = chain(c.fx, cur, cur === X ? Y : X);
      return chain(l && l.fx, cur, cur === X ? Y : X);
    }

    function layerState(id) {
      let st = ls.get(id);
      if (!st) {
        st = { start: null, act: null, t: 0, pt: 0, fading: false };
        ls.set(id, st);
      }
      return st;
    }

    const sp = (c) => (c.sp === null || c.sp === undefined ? 1 : c.sp);

    function advance(c, dt) {
      if (!c || c.k === 'gen') return;
      const h = SOURCES[c.k];
      const r = res.get(c.id);
      if (h && r && h.tick) h.tick(E, r, c, dt);
    }

    function playback(c, wanted) {
      const h = SOURCES[c.k];
      const r = res.get(c.id);
      if (h && r && h.playback) h.playback(E, r, c, wanted);
    }

    function isWanted(c, now) {
      for (const l of S.L || []) {
        if (l.act === c.id) return true;
        if (l.prev === c.id && progress(l, now) < 1) return true;
      }
      return preview && clipAtSel(S) === c;
    }

    // Step 6 of a frame: one output per layer, kept for the whole frame.
    function layerOut(l, g, solo, dt, now) {
      const st = layerState(l.id);
      const k = progress(l, now);
      const c = findClip(l, l.act);
      const old = k < 1 ? findClip(l, l.prev) : null;
      advance(c, dt);
      advance(old, dt);
      const op = animVal(l, 'op', 1, tb, A);
      if (c && c.k === 'gen') st.t += dt * sp(c);
      if (old && old.k === 'gen') st.pt += dt * sp(old);
      if (k < 1) st.fading = true;
      else if (st.fading) {
        st.fading = false;
        const pc = findClip(l, l.prev);
        if (pc && pc.k === 'video') playback(pc, isWanted(pc, now));
      }
      if (l.byp || (solo && !l.solo && !(g && g.solo)) || op <= 0.001 || (!c && !old)) return null;
      let s = c ? layerTex(l, c, buf(l.id, 'A'), buf(l.id, 'B'), st.t, now) : null;
      if (k < 1 && (old || s)) {
        const from = (old && layerTex(l, old, buf(l.id, 'C'), buf(l.id, 'D'), st.pt, now))
          || clear(buf(l.id, 'E'), 0, 0, 0, 0);
        const to = s || clear(buf(l.id, 'F'), 0, 0, 0, 0);
        const tr = transitionOf(l);
        s = transPass(from, to, k, tr ? tr.t : 1, buf(l.id, 'T'));
      }
      if (!s) return null;
      let o = outs.get(l.id);
      if (!o) o = { s: null, op: 0 };
      o.s = s;
      o.op = op;
      return o;
    }

    function shown(l, side) {
      if (side && l.side && l.side !== side) return false;
      if (view && view.hide.indexOf(l.id) >= 0) return false;
      return !taken.has(l.id);
    }

    // Mix the layers of one crossfader side (0: all) into the pair X0/X1.
    function mixDown(side, X0, X1) {
      let cur = clear(X0, 0, 0, 0, 1);
      built.clear();
      const L = S.L;
      for (let i = 0; i < L.length; i++) {
        const l = L[i];
        const g = l.group ? groups.get(l.group) : null;
        if (!g) {
          const o = outs.get(l.id);
          if (o && shown(l, side)) cur = blend(cur, o.s, o.op, l.bl, l.mask, false, cur === X0 ? X1 : X0);
          continue;
        }
        if (built.has(g.id)) continue;
        built.add(g.id);
        groupKeys.add(g.id);
        const GA = buf(g.id, 'A');
        const GB = buf(g.id, 'B');
        let gc = clear(GA, 0, 0, 0, 0);
        let any = false;
        for (let j = i; j < L.length; j++) {
          const m = L[j];
          if (m.group !== g.id) continue;
          const o = outs.get(m.id);
          if (!o || !shown(m, side)) continue;
          gc = blend(gc, o.s, o.op, m.bl, m.mask, true, gc === GA ? GB : GA);
          any = true;
        }
        const gop = animVal(g, 'op', 1, tb, A);
        if (!any || g.byp || gop <= 0.001) continue;
        gc = chain(g.fx, gc, gc === GA ? GB : GA);
        cur = blend(cur, gc, gop, g.bl || 0, 0, false, cur === X0 ? X1 : X0);
      }
      return cur;
    }

    // Colour grade, logo and the show tools' overlay, alternating X and Y.
    function finish(X, Y) {
      let cur = X;
      const swap = () => (cur === X ? Y : X);
      const amt = S.grade ? num(S.grade.amt, 1) : 0;
      if (lut && amt > 0) {
        const out = swap();
        begin(PR.lut, out);
        tex(0, cur.t);
        gl.activeTexture(gl.TEXTURE2);
        gl.bindTexture(gl.TEXTURE_3D, lut);
        u1(PR.lut, 'uN', lutN);
        u1(PR.lut, 'uAmt', Math.min(1, amt));
        draw();
        cur = out;
      }
      if (logo.ready && S.logo && S.logo.on) {
        cur = laid(cur, logo.tex, logoRect(S.logo, logo.ma, W, H), num(S.logo.op, 1), swap());
      }
      if (overlay && !(view && view.clean)) {
        const o = overlay(S.kit, frameNow, W, H);
        if (o) {
          if (!ovTex) ovTex = newTex(gl);
          if (o.dirty) put(gl, ovTex, o.canvas);
          cur = laid(cur, ovTex, [0, 0, 1, 1], 1, swap());
        }
      }
      return cur;
    }
    function laid(base, t, rect, amt, out) {
      begin(PR.logo, out);
      tex(0, t);
      tex(1, base.t);
      gl.uniform4f(loc(PR.logo, 'uRect'), rect[0], rect[1], rect[2], rect[3]);
      u1(PR.logo, 'uAmt', amt);
      draw();
      return out;
    }

    // The grade named by the show, taken up when its key changes.
    function loadGrade(s) {
      const g = s.grade;
      const key = !g || !g.k || g.k === 'none' ? '' : g.k === 'file' ? 'f:' + (g.path || '') : String(g.k);
      if (key === gradeKey) return;
      gradeKey = key;
      if (lut) gl.deleteTexture(lut);
      lut = null;
      if (!key || !X || !X.builtinGrade) return;
      if (g.k !== 'file') {
        const t = X.builtinGrade(g.k);
        if (t) makeLut(t);
        return;
      }
      const B = typeof QZB === 'object' && QZB ? QZB : null;
      if (!B || !B.desk || !g.path) return;
      B.invoke('read_text', { path: g.path }).then((text) => {
        if (gradeKey !== key) return;
        const t = X.parseCube(text);
        if (t) makeLut(t);
        else report('No se pudo leer el filtro de color. Debe ser un archivo .cube de tabla 3D.');
      }, () => {
        if (gradeKey === key) report('No se pudo abrir el archivo del filtro de color.');
      });
    }
    function makeLut(t) {
      const n = t.size;
      lut = gl.createTexture();
      gl.activeTexture(gl.TEXTURE2);
      gl.bindTexture(gl.TEXTURE_3D, lut);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGB8, n, n, n, 0, gl.RGB, gl.UNSIGNED_BYTE, t.data);
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
      gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      for (const w of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) {
        gl.texParameteri(gl.TEXTURE_3D, w, gl.CLAMP_TO_EDGE);
      }
      gl.activeTexture(gl.TEXTURE0);
      lutN = n;
    }

    function loadLogo(s) {
      const src = s.logo && s.logo.src ? s.logo.src : null;
      if (src === logo.src) return;
      if (logo.tex) gl.deleteTexture(logo.tex);
      const me = { src, tex: null, ready: false, ma: 1 };
      logo = me;
      if (!src) return;
      const img = new Image();
      if (!src.startsWith('blob:')) img.crossOrigin = 'anonymous';
      img.onload = () => {
        if (logo !== me) return;
        try {
          me.tex = newTex(gl);
          put(gl, me.tex, img);
          me.ready = true;
          me.ma = img.naturalWidth / img.naturalHeight || 1;
        } catch (e) {
          report('No se pudo usar el logo.');
        }
      };
      img.onerror = () => { if (logo === me) report('No se pudo abrir el logo.'); };
      img.src = src;
    }

    function compose() {
      let cur;
      let other;
      let side = false;
      for (const l of S.L) if (l.side === 1 || l.side === 2) { side = true; break; }
      if (!side) {
        cur = mixDown(0, CA, CB);
        other = cur === CA ? CB : CA;
      } else {
        const x = Math.min(1, Math.max(0, S.xfade || 0));
        if (x <= 0 || x >= 1) {
          cur = mixDown(x <= 0 ? 1 : 2, CA, CB);
          other = cur === CA ? CB : CA;
        } else {
          const a = mixDown(1, CA, CB);
          const b = mixDown(2, buf('xf', 'A'), buf('xf', 'B'));
          cur = transPass(a, b, x, S.xtype || 1, buf('xf', 'C'));
          other = buf('xf', 'D');
        }
      }
      const pair = [cur, other];
      cur = chain(S.fx, cur, other);
      return finish(cur, cur === pair[0] ? pair[1] : pair[0]);
    }

    // Layers that slices of a mapping screen name, and which of them the
    // composition leaves out.
    function sliceScan(scr) {
      sliceLayers.length = 0;
      taken.clear();
      for (const sl of (scr && scr.slices) || []) {
        if (!sl.layer) continue;
        const l = S.L.find((x) => x.id === sl.layer) || S.L.find((x) => x.name === sl.layerName);
        if (!l) continue;
        sliceLayers.push(sl, l);
        if (sl.only !== false) taken.add(l.id);
      }
    }

    // One layer alone over black (Normal, its opacity, no mask or group).
    function alone(l) {
      const X = clear(buf('map:' + l.id, 'A'), 0, 0, 0, 1);
      const o = outs.get(l.id);
      if (!o) return X;
      return blend(X, o.s, o.op, 0, 0, false, buf('map:' + l.id, 'B'));
    }

    function copyTo(cv) {
      const c2 = cv.getContext('2d');
      c2.drawImage(canvas, 0, 0, cv.width, cv.height);
    }
    function tapCanvas(old) {
      const w = Math.min(960, W);
      const h = Math.max(1, Math.round(w * H / W));
      if (old && old.width === w && old.height === h) return old;
      const cv = document.createElement('canvas');
      cv.width = w;
      cv.height = h;
      return cv;
    }

    function tapCopies(level) {
      sliceScan(tapScreen);
      const prevLayers = tap ? tap.layers : {};
      const layers = {};
      for (let i = 0; i < sliceLayers.length; i += 2) {
        const sl = sliceLayers[i];
        finalPass(alone(sliceLayers[i + 1]), null, level);
        const cv = tapCanvas(prevLayers[sl.id]);
        copyTo(cv);
        layers[sl.id] = cv;
      }
      let comp = null;
      if (taken.size) {
        finalPass(compose(), null, level);
        comp = tapCanvas(tap && tap.comp);
        copyTo(comp);
      }
      tap = { comp, layers };
      taken.clear();
    }

    function mappedOutput(level) {
      sliceScan(screen);
      for (const k of Object.keys(mapTex)) delete mapTex[k];
      const done = built;
      done.clear();
      for (let i = 0; i < sliceLayers.length; i += 2) {
        const sl = sliceLayers[i];
        const l = sliceLayers[i + 1];
        const F = buf('map:' + l.id, 'F');
        if (!done.has(l.id)) {
          finalPass(alone(l), F, level);
          done.add(l.id);
        }
        mapTex[sl.id] = F.t;
      }
      if (!CF) CF = target(W, H);
      finalPass(compose(), CF, level);
      taken.clear();
      if (!mapper) {
        if (mapperFailed) return;
        try {
          mapper = QZMap.createMapper(gl);
        } catch (e) {
          mapperFailed = true;
          report(e && e.message ? e.message : String(e));
          return;
        }
      }
      mapper.draw(CF.t, screen, canvas.width, canvas.height, {
        t: ts, test: testPat, guide: guide && guide.screen === screen.id ? guide : null, layers: mapTex,
      });
    }

    function renderPreview(pctx, dt, now) {
      const c = clipAtSel(S);
      const l = c ? S.L[S.sel.li] : null;
      let pic = null;
      if (c) {
        advance(c, dt);
        const st = l ? ls.get(l.id) : null;
        let time;
        if (st && l.act === c.id) time = st.t;
        else {
          time = (pvT.get(c.id) || 0) + dt * sp(c);
          pvT.set(c.id, time);
        }
        pic = layerTex(l, c, PA, PB, time, now);
      }
      const pc = pctx.canvas;
      if (pic) {
        finalPass(pic, null, 1);
        pctx.drawImage(canvas, 0, 0, pc.width, pc.height);
      } else {
        pctx.fillStyle = '#000';
        pctx.fillRect(0, 0, pc.width, pc.height);
      }
    }

    // ---- Operations. ----

    function setState(s) {
      S = s;
      const r = own || s.res || [1280, 720];
      const w = Math.round(r[0]) || 1280;
      const h = Math.round(r[1]) || 720;
      if (w !== W || h !== H || !CA) resize(w, h);
      A.knobs = (s.knobs || []).map((k) => (k && typeof k.v === 'number' ? k.v : 0));
      warmQ = bankNeeds(s);
      loadLogo(s);
      loadGrade(s);

      // This runs on every change of the show, and a show can hold 25,600
      // clips: one pass, and only media clips (generators hold no resources)
      // are kept and synced. Preview times are few (one per clip previewed):
      // those left in `gone` after the pass belong to clips no longer there.
      seen.clear();
      const media = [];
      const gone = new Set(pvT.keys());
      const layerIds = new Set();
      for (const l of s.L || []) {
        layerIds.add(l.id);
        for (const row of l.banks || []) {
          for (const c of row || []) {
            if (!c) continue;
            if (gone.size) gone.delete(c.id);
            const h2 = SOURCES[c.k];
            if (!h2) continue;
            seen.add(c.id);
            media.push(c);
            h2.sync(E, c);
          }
        }
      }
      for (const [id, rs] of [...res]) {
        if (seen.has(id)) continue;
        const h2 = SOURCES[rs.k];
        if (h2) h2.release(E, rs);
        res.delete(id);
      }
      for (const id of gone) pvT.delete(id);
      for (const id of [...ls.keys()]) {
        if (layerIds.has(id)) continue;
        ls.delete(id);
        outs.delete(id);
        freeKeyed(id);
        freeKeyed('map:' + id);
      }
      // A group's targets go with the group.
      const groupIds = new Set((s.groups || []).map((g) => g && g.id));
      for (const id of groupKeys) {
        if (groupIds.has(id)) continue;
        groupKeys.delete(id);
        freeKeyed(id);
      }

      for (const l of s.L || []) {
        const st = layerState(l.id);
        if (st.start === l.start && st.act === l.act) continue;
        const launched = st.start !== l.start;
        st.pt = st.t;
        st.start = l.start;
        st.act = l.act;
        st.t = 0;
        if (!launched) continue;
        const c = findClip(l, l.act);
        const rs = c && res.get(c.id);
        if (!rs) continue;
        const h2 = SOURCES[rs.k];
        if (h2 && h2.restart) h2.restart(E, rs, c);
        rs.t0 = l.start;
      }

      const now = Date.now();
      for (const c of media) if (SOURCES[c.k].playback) playback(c, isWanted(c, now));
    }

    function frame(dt, now, pctx) {
      if (!S) return;
      fid++;
      ts = (performance.now() / 1000) % 3600;
      frameNow = now;
      if (SOURCES.screen && SOURCES.screen.share) SOURCES.screen.share(E);
      const bpm = S.bpm > 0 ? S.bpm : 120;
      tb = Math.max(0, now - (S.t0 || 0)) / (60000 / bpm);
      beat = tb % 1;
      if (pctx) renderPreview(pctx, dt, now);

      groups.clear();
      let solo = false;
      for (const g of S.groups || []) {
        groups.set(g.id, g);
        if (g.solo) solo = true;
      }
      for (const l of S.L) if (l.solo) solo = true;
      for (const l of S.L) {
        const g = l.group ? groups.get(l.group) || null : null;
        const o = layerOut(l, g, solo, dt, now);
        if (o) outs.set(l.id, o);
        else outs.delete(l.id);
      }

      blackV += ((S.black ? 1 : 0) - blackV) * Math.min(1, 10 * dt);
      const level = num(S.master, 1) * (1 - blackV);

      if (tapScreen) tapCopies(level);
      if (!screen) finalPass(compose(), null, level);
      else mappedOutput(level);
      warmOne();
    }

    // What the current bank can launch is made ready ahead of its launch,
    // one program a frame after the picture: compiled, and drawn once into a
    // pixel so that the driver builds it for real (a software renderer does
    // that at the first draw, which would otherwise hold up the launch).
    const warmed = new Set();
    let warmQ = [];
    let WT = null;
    function bankNeeds(s) {
      const keys = [];
      const fx = (list) => {
        if (!Array.isArray(list)) return;
        for (const e of list) if (e && typeof e.t === 'string' && FX[e.t] && FX[e.t].f) keys.push('f' + e.t);
      };
      fx(s.fx);
      for (const g of s.groups || []) if (g) fx(g.fx);
      for (const l of s.L || []) {
        if (!l) continue;
        fx(l.fx);
        const row = Array.isArray(l.banks) ? l.banks[s.bank | 0] : null;
        for (const c of Array.isArray(row) ? row : []) {
          if (!c) continue;
          if (c.k === 'gen' && typeof c.g === 'string' && GENS[c.g]) keys.push('g' + c.g);
          fx(c.fx);
        }
      }
      return [...new Set(keys)].filter((k) => !warmed.has(k));
    }
    function warmOne() {
      const key = warmQ.shift();
      if (!key) return;
      warmed.add(key);
      try {
        const P = key[0] === 'g' ? GP[key.slice(1)] : FP[key.slice(1)];
        if (!P) return;
        if (!WT) WT = target(1, 1);
        begin(P, WT);
        com(P, ts);
        draw();
      } catch (e) { /* the real draw reports it */ }
      // The picture's own buffer stays the one bound, for readers of it.
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.viewport(0, 0, canvas.width, canvas.height);
    }

    function genThumbs() {
      const T = target(THUMB_W, THUMB_H);
      const saved = { beat, bass: A.bass, mid: A.mid, high: A.high, spec: A.spec.slice(), W, H };
      // Stills are 16:9 whatever the composition; W/H only feeds uAspect here.
      beat = 0.15; A.bass = 0.4; A.mid = 0; A.high = 0; W = 16; H = 9;
      for (let i = 0; i < 32; i++) A.spec[i] = 0.25 + 0.6 * Math.abs(Math.sin(0.55 * i));
      const px = new Uint8Array(THUMB_W * THUMB_H * 4);
      const cv = document.createElement('canvas');
      cv.width = THUMB_W;
      cv.height = THUMB_H;
      const c2 = cv.getContext('2d');
      const img = c2.createImageData(THUMB_W, THUMB_H);
      const row = THUMB_W * 4;
      const out = {};
      try {
        for (const k of Object.keys(GENS)) {
          genPass(GP[k], T, 4, 0);
          gl.readPixels(0, 0, THUMB_W, THUMB_H, gl.RGBA, gl.UNSIGNED_BYTE, px);
          for (let y = 0; y < THUMB_H; y++) {
            img.data.set(px.subarray((THUMB_H - 1 - y) * row, (THUMB_H - y) * row), y * row);
          }
          c2.putImageData(img, 0, 0);
          out[k] = cv.toDataURL('image/jpeg', 0.8);
        }
      } finally {
        beat = saved.beat; A.bass = saved.bass; A.mid = saved.mid; A.high = saved.high;
        A.spec.set(saved.spec); W = saved.W; H = saved.H;
        free(T);
      }
      return out;
    }

    function setAudio(a) {
      if (!a) return;
      A.bass = +a.bass || 0;
      A.mid = +a.mid || 0;
      A.high = +a.high || 0;
      if (a.spec) for (let i = 0; i < 32; i++) A.spec[i] = +a.spec[i] || 0;
    }

    function mixAudio(now) {
      if (!S || !opt.audio) return;
      let solo = false;
      const gs = new Map();
      for (const g of S.groups || []) { gs.set(g.id, g); if (g.solo) solo = true; }
      for (const l of S.L) if (l.solo) solo = true;
      const sides = S.L.some((l) => l.side === 1 || l.side === 2);
      const level = new Map(); // clip id -> [level, layer id]
      for (const l of S.L) {
        const g = l.group ? gs.get(l.group) : null;
        if (S.mute || l.mute || l.byp || (g && g.byp) || (solo && !l.solo && !(g && g.solo))) continue;
        const k = progress(l, now);
        const base = num(l.vol, 1) * num(S.vol, 1) * (sides ? sideLevel(l, S.xfade || 0) : 1);
        const put = (c, w) => {
          if (c && c.k === 'video' && c.dir !== 1 && c.dir !== 2 && c.vol > 0) {
            level.set(c.id, [Math.min(1, c.vol * base * w), l.id]);
          }
        };
        put(findClip(l, l.act), k);
        if (k < 1) put(findClip(l, l.prev), 1 - k);
      }
      for (const [id, r] of res) {
        if (r.k !== 'video' || !r.el) continue;
        const lv = level.get(id);
        const v = lv ? lv[0] : 0;
        if (opt.mixer) opt.mixer.set(r.el, v, lv ? lv[1] : undefined);
        else if (v > 0) { r.el.muted = false; r.el.volume = v; } else r.el.muted = true;
      }
    }

    function mediaDuration(id) {
      const r = res.get(id);
      const d = r && r.el ? r.el.duration : 0;
      return Number.isFinite(d) && d > 0 ? d : 0;
    }

    return {
      setState,
      frame,
      genThumbs,
      setAudio,
      mixAudio,
      setSize(v) {
        own = Array.isArray(v) && v[0] >= 64 && v[1] >= 64 ? [v[0], v[1]] : null;
      },
      setView(v) {
        const hide = (v && v.hide) || [];
        view = v && (hide.length || v.clean) ? { hide, clean: !!v.clean } : null;
      },
      setScreen(scr, w, h, test, gd) {
        screen = scr || null;
        outW = Math.round(w) || 0;
        outH = Math.round(h) || 0;
        testPat = !!test;
        guide = gd || null;
        fitCanvas();
      },
      setTap(scr) {
        tapScreen = scr || null;
        if (!tapScreen) tap = null;
      },
      get tap() { return tap; },
      setStream(id, stream) {
        if (SOURCES.screen) SOURCES.screen.setStream(E, id, stream);
      },
      setFrame(id, bmp) {
        if (SOURCES.screen) SOURCES.screen.setFrame(E, id, bmp);
        else if (bmp && bmp.close) bmp.close();
      },
      setPreview(on) {
        preview = !!on;
        if (S) setState(S);
      },
      refreshText() {
        fontGen++;
        if (S) setState(S);
      },
      get beat() { return beat; },
      duration: mediaDuration,
      position(id) {
        const d = mediaDuration(id);
        return d ? res.get(id).el.currentTime / d : 0;
      },
      cycle(c) {
        const d = c ? mediaDuration(c.id) : 0;
        if (!d || !S) return 0;
        const sg = segment(c, d, S.bpm);
        return (sg.len / sg.rate) * (c.dir === 2 ? 2 : 1);
      },
    };
  }

  const PNAMES = ['uP1', 'uP2', 'uP3', 'uP4', 'uP5'];

  return {
    createEngine,
    logoRect,
    GENS, FX, BLENDS, TRANSITIONS, MASKS, FITS, ANIMS, KNOBS, GRADES,
    animVal, segment, progress, transitionOf,
    allClips, findClip, clipAtSel,
  };
})();
