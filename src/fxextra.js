// Extra generators, the outline effect and the colour styles. Loaded before
// engine.js, which appends these rows to its own tables. Pure data at load
// time: no DOM, so node tests can read it.
var QZX = (function () {
  'use strict';

  const GENS = {
    olas: { n: 'Ondas de color', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);vec3 c=vec3(0.);
for(int i=0;i<7;i++){float fi=float(i);
float y=sin(P.x*(2.+.6*fi)+uT*(.8+.15*fi)+1.7*fi)*(.12+.05*uBass)+(fi-3.)*.13;
c+=pal(fi/7.+.04*uT)*(.006+.004*uBass)/(abs(P.y-y)+.004);}
o=vec4(hs(.9*c,TAU*uHue),1.);}` },
    hexa: { n: 'Hexágonos', f: `float hd(vec2 q){q=abs(q);return max(dot(q,vec2(.866025,.5)),q.y);}
void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);vec2 Q=7.*P;vec2 m=vec2(1.,1.732),h=m*.5;
vec2 A=mod(Q,m)-h,C=mod(Q-h,m)-h;vec2 g=dot(A,A)<dot(C,C)?A:C;vec2 id=Q-g;float d=hd(g);
float n=h21(floor(3.*id)+7.);float s=.5+.5*sin(2.*uT+n*TAU);float pu=s*s*s*(.5+uBass);
float edge=smoothstep(.5,.46,d)*smoothstep(.38,.43,d);
o=vec4(hs(pal(n+.05*uT)*(1.2*edge+smoothstep(.38,0.,d)*pu*.9),TAU*uHue),1.);}` },
    aurora: { n: 'Aurora', f: `void main(){vec2 Q=uv;vec3 c=vec3(0.);
for(int i=0;i<4;i++){float fi=float(i);
float n=sin(Q.x*(3.+2.*fi)+uT*(.3+.1*fi)+1.5*sin(4.*Q.y+.2*uT+fi));
float e=4.*(Q.y-(.55+.12*fi+.12*n));float band=smoothstep(0.,.5,.5+.5*n)*exp(-e*e);
c+=pal(.45+.12*fi+.2*Q.x+.02*uT)*band*(.8+.6*uBass);}
o=vec4(hs(c+vec3(0.,.01,.03),TAU*uHue),1.);}` },
    cuadros: { n: 'Cuadrícula', f: `void main(){vec2 Q=uv*vec2(8.*uAspect,8.);vec2 id=floor(Q),f=fract(Q);float h=h21(id);
float ph=1.-fract(uBeat+h);float k=ph*ph*ph*step(.45,h21(id+floor(2.*uT)));
float box=step(max(abs(f.x-.5),abs(f.y-.5)),.42);
o=vec4(hs(pal(h+.05*uT)*box*(.08+1.2*k),TAU*uHue),1.);}` },
    espectro: { n: 'Espectro circular', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float r=length(P);
float x=fract(atan(P.y,P.x)/TAU+.5);float i=min(floor(32.*x),31.);float v=uSpec[int(i)];float f=fract(32.*x);
float bar=step(.15,f)*step(f,.85)*step(.2,r)*step(r,.2+.45*v+.01);
o=vec4(hs(pal(x+.05*uT)*bar+pal(x)*smoothstep(.02,0.,abs(r-.19))*.8,TAU*uHue),1.);}` },
    humo: { n: 'Humo', f: `float N(vec2 q){vec2 i=floor(q),f=fract(q);vec2 w=f*f*(3.-2.*f);
return mix(mix(h21(i),h21(i+vec2(1.,0.)),w.x),mix(h21(i+vec2(0.,1.)),h21(i+vec2(1.,1.)),w.x),w.y);}
void main(){vec2 Q=3.*uv*vec2(uAspect,1.);float s=.15*uT;
float q=N(Q+s)+.5*N(2.*Q-s);float v=N(Q+q+vec2(s,-s))+.5*N(2.1*Q+2.*q);
o=vec4(hs(pal(.5*v+.03*uT)*smoothstep(.3,1.3,v)*(.7+.8*uBass),TAU*uHue),1.);}` },
    rayos: { n: 'Rayos de sol', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);float r=length(P);
float s=step(.5,fract(14.*atan(P.y,P.x)/TAU+.08*uT));float b=1.-uBeat;float k=b*b*b;
vec3 c=mix(pal(.03*uT+.1),pal(.03*uT+.6),s)*(.25+.5*s)*(1.-.7*smoothstep(0.,1.1,r))+vec3(1.)*smoothstep(.1+.05*k,0.,r);
o=vec4(hs(c*(.8+.5*uBass),TAU*uHue),1.);}` },
    orbes: { n: 'Orbes de luz', f: `void main(){vec2 P=(uv-.5)*vec2(uAspect,1.);vec3 c=vec3(0.);
for(int i=0;i<12;i++){float fi=float(i);
vec2 q=vec2(.8*sin(uT*(.2+.03*fi)+2.3*fi),.45*cos(uT*(.25+.02*fi)+1.1*fi));
float p=.05+.03*sin(uT+fi)+.02*uBass;vec2 d=P-q;
c+=pal(fi/12.+.03*uT)*p*p/(dot(d,d)+.15*p*p)*.35;}
o=vec4(hs(c,TAU*uHue),1.);}` },
  };

  const FX = {
    cont: {
      n: 'Contorno', d: 'Estilo', lab: 'Brillo',
      p: [['th', 'Grosor', 0.35], ['sp', 'Movimiento', 0.5], ['hu', 'Color', 0],
        ['da', 'Rayas', 0], ['bg', 'Imagen de fondo', 1]],
      f: `float lum(vec4 x){return dot(x.rgb,vec3(.299,.587,.114))*x.a;}
float edgeAt(vec2 q,vec2 s){vec4 A=texture(uTex,q+vec2(s.x,0.)),B=texture(uTex,q-vec2(s.x,0.)),
C=texture(uTex,q+vec2(0.,s.y)),D=texture(uTex,q-vec2(0.,s.y));
float g=2.2*length(vec2(lum(A)-lum(B),lum(C)-lum(D)));
float sp=max(max(A.a,B.a),max(C.a,D.a))-min(min(A.a,B.a),min(C.a,D.a));
return smoothstep(.15,.6,clamp(max(g,sp),0.,1.));}
void main(){vec4 c=texture(uTex,uv);vec2 s=mix(1.,6.,uP1)/vec2(textureSize(uTex,0));
float e=edgeAt(uv,s);float ge=0.;
for(int i=0;i<6;i++){float a=float(i)*TAU/6.;ge+=edgeAt(uv+vec2(cos(a),sin(a))*3.*s,s);}ge/=6.;
float ph=.8*(uv.x*uAspect+uv.y)-uT*uP2*1.5;
float da=mix(1.,smoothstep(.4,.6,.5+.5*sin(TAU*5.*ph)),uP4);
vec3 lc=pal(uP3+.45*ph)*(.6+1.6*uAmt);
float k=clamp(e*da,0.,1.),ga=clamp(ge*uAmt*.9,0.,1.),m=max(k,ga);
float al=max(c.a*uP5,m);
o=vec4(mix(c.rgb,lc*max(1.,ga+1.),clamp(m/max(al,.001),0.,1.)),al);}`,
    },
  };

  // Colour styles: key -> [label, (r, g, b) in 0..1 -> [r, g, b]].
  const L = (r, g, b) => 0.299 * r + 0.587 * g + 0.114 * b;
  const sat = (c, k) => { const l = L(c[0], c[1], c[2]); return c.map((v) => l + (v - l) * k); };
  const curve = (x, k) => (x < 0.5 ? 0.5 * Math.pow(2 * x, k) : 1 - 0.5 * Math.pow(2 * (1 - x), k));
  const curve3 = (r, g, b, k) => [curve(r, k), curve(g, k), curve(b, k)];

  const GRADES = {
    calido: ['Cálido', (r, g, b) => [1.08 * r + 0.02, 1.01 * g, 0.88 * b]],
    frio: ['Frío', (r, g, b) => [0.88 * r, g, 1.1 * b + 0.02]],
    cine: ['Cine (azul y naranja)', (r, g, b) => {
      const t = L(r, g, b) - 0.5;
      return sat([curve(r, 1.15) + 0.28 * t, curve(g, 1.15) + 0.04 * t, curve(b, 1.15) - 0.3 * t], 1.08);
    }],
    bnc: ['Blanco y negro', (r, g, b) => { const l = curve(L(r, g, b), 1.35); return [l, l, l]; }],
    neon: ['Neón', (r, g, b) => sat(curve3(r, g, b, 1.25), 1.8)],
    suave: ['Desvanecido', (r, g, b) => sat([0.84 * r + 0.1, 0.84 * g + 0.1, 0.84 * b + 0.12], 0.75)],
    fuerte: ['Alto contraste', (r, g, b) => sat(curve3(r, g, b, 1.6), 1.2)],
    sepia: ['Sepia', (r, g, b) => [
      0.393 * r + 0.769 * g + 0.189 * b,
      0.349 * r + 0.686 * g + 0.168 * b,
      0.272 * r + 0.534 * g + 0.131 * b]],
  };

  // A colour table: {size n, data n*n*n*3 bytes}, red fastest, then green,
  // then blue, as the .cube format orders its entries.
  const byte = (v) => Math.min(255, Math.max(0, Math.round(v * 255)));

  function builtinGrade(key) {
    if (!Object.prototype.hasOwnProperty.call(GRADES, key)) return null;
    const f = GRADES[key][1];
    const n = 17;
    const data = new Uint8Array(n * n * n * 3);
    let i = 0;
    for (let b = 0; b < n; b++) {
      for (let g = 0; g < n; g++) {
        for (let r = 0; r < n; r++) {
          const o = f(r / (n - 1), g / (n - 1), b / (n - 1));
          data[i++] = byte(o[0]);
          data[i++] = byte(o[1]);
          data[i++] = byte(o[2]);
        }
      }
    }
    return { size: n, data };
  }

  // A .cube text as a colour table, or null when it holds no usable 3D table.
  function parseCube(text) {
    if (typeof text !== 'string') return null;
    text = text.replace(/^\uFEFF/, ''); // some editors start a file with a byte-order mark
    let n = 0;
    const min = [0, 0, 0];
    const max = [1, 1, 1];
    const vals = [];
    for (const raw of text.split('\n')) {
      const line = raw.trim();
      if (!line || line[0] === '#') continue;
      const f = line.split(/\s+/);
      if (f[0] === 'LUT_3D_SIZE') n = Number(f[1]);
      else if (f[0] === 'LUT_1D_SIZE') return null;
      else if (f[0] === 'DOMAIN_MIN' || f[0] === 'DOMAIN_MAX') {
        const d = f[0] === 'DOMAIN_MIN' ? min : max;
        for (let k = 0; k < 3; k++) d[k] = Number(f[k + 1]);
      } else if (f.length >= 3 && f[0] !== '' && Number.isFinite(Number(f[0]))) {
        vals.push(Number(f[0]), Number(f[1]), Number(f[2]));
      }
    }
    if (!Number.isInteger(n) || n < 2 || n > 65 || vals.length !== n * n * n * 3) return null;
    const data = new Uint8Array(vals.length);
    for (let i = 0; i < vals.length; i++) {
      const k = i % 3;
      const span = max[k] - min[k] || 1;
      const v = Math.round(((vals[i] - min[k]) / span) * 255);
      data[i] = Number.isFinite(v) ? Math.min(255, Math.max(0, v)) : 0;
    }
    return { size: n, data };
  }

  return { GENS, FX, GRADES, builtinGrade, parseCube };
})();
